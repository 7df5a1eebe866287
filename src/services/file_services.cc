/*
 * Passes copies, deletes and reads to the platform and builds size and content checks on them. The
 * checks take lengths from file_size, which answers 0 or 1 rather than a platform result code.
 * restore_dexo_base copies only after dexo_base_copy_serves has matched the module name and the
 * archived copy's length.
 */
#include "services/file_services.h"

#include <memory>

#include "codec/format.h"
#include "codec/letter_case.h"
#include "codec/result_codes.h"
#include "host/platform.h"

namespace qrb {

int copy_file(const std::string& from, const std::string& to) {
  return platform().copy_file(from, to);
}

int delete_file(const std::string& path) { return platform().delete_file(path); }

int file_size(const std::string& path, std::int64_t* size) {
  std::unique_ptr<File> file;
  if (platform().open_read(path, &file) != rc_ok) return 1;
  std::uint64_t bytes = 0;
  // A length of 4294967296 or more is reported as unreadable, and *size keeps its old value.
  if (file->size(&bytes) != rc_ok || bytes > 0xFFFFFFFFu) return 1;
  *size = static_cast<std::int64_t>(bytes);
  return 0;
}

int read_whole_file(const std::string& path, std::string* bytes) {
  std::unique_ptr<File> file;
  int rc = platform().open_read(path, &file);
  if (rc != rc_ok) return rc;
  char buf[1 << 16];
  for (;;) {
    std::size_t got = 0;
    if (rc = file->read(buf, sizeof buf, &got); rc != rc_ok) return rc;
    if (got == 0) return rc_ok;
    // Chunks read before a failure stay in *bytes, so the content is complete only when the result
    // is rc_ok.
    bytes->append(buf, got);
  }
}

bool same_content(const std::string& a, const std::string& b) {
  std::int64_t size_a = 0, size_b = 0;
  // Unequal lengths settle the answer without loading either file; a file beyond the limit of
  // file_size does not even match itself.
  if (file_size(a, &size_a) != 0 || file_size(b, &size_b) != 0 || size_a != size_b) return false;
  std::string bytes_a, bytes_b;
  return read_whole_file(a, &bytes_a) == rc_ok && read_whole_file(b, &bytes_b) == rc_ok &&
         bytes_a == bytes_b;
}

Ending check_level_size(const std::string& path, std::uint32_t expected, bool* differs) {
  std::int64_t size = 0;
  if (file_size(path, &size) != 0)
    return Ending::with(strf("Could not get file size of %s. Program ended. \n", printable(path).c_str()));
  *differs = size != static_cast<std::int64_t>(expected);
  return Ending();
}

namespace {

std::string dexo_system_copy(const std::string& target_drive) {
  return target_drive + "\\qrb\\archive\\qrb\\dll\\dexo.dll";
}

}  // namespace

bool dexo_base_copy_serves(const std::string& target_drive, std::uint32_t base_size,
                           const std::string& module_name) {
  if (!equal_folded(module_name, "dexo.dll")) return false;
  std::int64_t size = 0;
  return file_size(dexo_system_copy(target_drive), &size) == 0 &&
         size == static_cast<std::int64_t>(base_size);
}

int restore_dexo_base(const std::string& target_drive, std::uint32_t base_size,
                      const std::string& module_path, const std::string& module_name) {
  if (!dexo_base_copy_serves(target_drive, base_size, module_name)) return 0;
  std::string system_copy = dexo_system_copy(target_drive);
  std::string target_copy = target_drive + "\\archive\\dexo.dll";
  // The module is overwritten last: a failed first copy leaves it untouched, while a failed second
  // one returns 0 with the \archive copy already made.
  if (copy_file(system_copy, target_copy) != rc_ok) return 0;
  if (copy_file(system_copy, module_path) != rc_ok) return 0;
  return 1;
}

}  // namespace qrb
