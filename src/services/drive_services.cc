/*
 * Turns a drive argument into the number or letter that the platform layer takes and passes the
 * request on. Result codes mostly go back to the caller as they came. The fixed-disk questions
 * share query_fixed and differ in what a failed query becomes: is_fixed_drive answers 1,
 * drive_kind ends the run. Nothing is kept between calls.
 */
#include "services/drive_services.h"

#include "codec/letter_case.h"
#include "codec/result_codes.h"
#include "host/platform.h"
#include "codec/format.h"

namespace qrb {

int drive_number(const std::string& drive_argument) {
  char first = drive_argument.empty() ? '\0' : drive_argument[0];
  // "c:" gives 'C', 67 - 64 = 3. An empty argument gives -64, which is no drive's number, and the
  // platform call gets it unchecked.
  return static_cast<unsigned char>(to_upper_ascii(first)) - 64;
}

int set_default_drive(const std::string& drive_argument) {
  return platform().set_default_drive(drive_number(drive_argument));
}

int set_current_directory(const std::string& path) {
  return platform().set_current_directory(path);
}

int create_directory(const std::string& path) { return platform().create_directory(path); }

int lock_install_directory(const std::string& path, std::unique_ptr<Lock>* lock) {
  return platform().lock_install_directory(path, lock);
}

int open_test(const std::string& path) { return platform().open_test(path); }

int read_test(const std::string& path) {
  std::unique_ptr<File> file;
  // Only the result code leaves here; `file` is destroyed on return.
  return platform().open_read(path, &file);
}

namespace {

// The result code of the device query; *fixed is true for a fixed disk or
// a drive that cannot be opened.
int query_fixed(char letter, bool* fixed) {
  bool opened = false;
  int kind = 1;
  int rc = platform().query_drive_kind(letter, &opened, &kind);
  *fixed = !opened || kind != 0;
  // A drive that did not open already counts as fixed, so its code is dropped; otherwise
  // drive_kind would end the run on it.
  return opened ? rc : rc_ok;
}

char letter_of(const std::string& drive_argument) {
  return drive_argument.empty() ? '\0' : drive_argument[0];
}

}  // namespace

int is_fixed_drive(char letter) {
  bool fixed = true;
  // A failed query may still have set `fixed` to false, so the answer here does not rely on it.
  if (query_fixed(letter, &fixed) != rc_ok) return 1;
  return fixed ? 1 : 0;
}

int is_fixed_drive_of(const std::string& drive_argument) {
  return is_fixed_drive(letter_of(drive_argument));
}

Ending drive_kind(const std::string& drive_argument, bool* fixed) {
  if (int rc = query_fixed(letter_of(drive_argument), fixed); rc != rc_ok)
    return Ending::with(strf("DiskQuery error = %d\n", rc));
  return Ending();
}

// A drive with more than 4 GiB free reports the most a 32-bit count can say,
// never the count modulo 2^32: 4 GiB and 100 bytes free must not read as 100.
std::uint32_t free_space(const std::string& drive_argument) {
  std::uint64_t bytes = 0;
  if (platform().free_space(drive_number(drive_argument), &bytes) != rc_ok) return 0;
  return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(bytes);
}

int volume_label(const std::string& drive_argument, std::string* label) {
  return platform().read_volume_label(drive_number(drive_argument), label);
}

int set_volume_label(const std::string& drive_argument, const std::string& label) {
  if (label.size() > 11) return rc_invalid_parameter;
  // A length byte, up to 11 characters and at least one closing zero: "FIX" becomes 3, 'F', 'I',
  // 'X', 0. The size test above keeps the copy within the 13 bytes.
  unsigned char record[13] = {};
  record[0] = static_cast<unsigned char>(label.size());
  for (std::size_t i = 0; i < label.size(); ++i) record[1 + i] = static_cast<unsigned char>(label[i]);
  return platform().set_volume_label(drive_number(drive_argument), record);
}

std::string volume_name(std::int32_t pak_num) { return std::to_string(pak_num) + "VOL"; }

}  // namespace qrb
