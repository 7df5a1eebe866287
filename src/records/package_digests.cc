#include "records/package_digests.h"

#include <memory>

#include "codec/installer_files.h"
#include "services/console.h"
#include "host/platform.h"
#include "codec/result_codes.h"

namespace qrb {

std::string digest_copy_name(std::int32_t pak_num) {
  return "PAK" + std::to_string(static_cast<std::uint32_t>(pak_num)) + ".SHA";
}

namespace {

// The whole file, which the package builder keeps far below a megabyte.
int read_whole(const std::string& path, std::string* bytes) {
  std::unique_ptr<File> file;
  int rc = platform().open_read(path, &file);
  if (rc != rc_ok) return rc;
  char buf[65536];
  for (;;) {
    std::size_t got = 0;
    if (rc = file->read(buf, sizeof buf, &got); rc != rc_ok) return rc;
    if (got == 0) return rc_ok;
    bytes->append(buf, got);
  }
}

int write_whole(const std::string& path, const std::string& bytes) {
  std::unique_ptr<File> file;
  int rc = platform().open_replace(path, &file);
  if (rc != rc_ok) return rc;
  if (rc = file->write(bytes.data(), bytes.size()); rc != rc_ok) return rc;
  return file->commit();
}

}  // namespace

void keep_package_digests(const std::string& fix_path, const std::string& target_drive,
                          std::int32_t pak_num) {
  std::string from = fix_path + "\\MODULE.SHA";
  std::string to = installer_file_path(target_drive, digest_copy_name(pak_num));
  std::string bytes;
  int rc = read_whole(from, &bytes);
  if (is_not_found(rc)) return;
  if (rc == rc_ok) rc = write_whole(to, bytes);
  if (rc == rc_ok) return;
  say("The digest file %s could not be kept as %s (error %d). Program ended.\n",
      printable(from).c_str(), printable(to).c_str(), rc);
  end_program();
}

}  // namespace qrb
