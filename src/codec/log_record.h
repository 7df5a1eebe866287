#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// LogRecord: one fixed module, 660 bytes, identical in memory and on disk.
// It is the record of both log files and the work record of the two work
// lists. Integers are 32-bit little-endian; text fields are NUL-terminated
// inside their width and the bytes after the terminator are not used. A text
// that fills its whole width without a terminator is read as cut at the
// width.
//
//   offset width  field
//        0   256  archive_path     first fix: archive drive + \ARCHIVE\ + name
//      256    12  archive_volume   label of the diskette with the copy, or ""
//      268   256  backup_path      re-fix: archive drive + \BACKUP\ + name
//      524    20  module_name      key of every lookup, letter case ignored
//      544    64  pathname         directory of the module on the target
//      608    20  patchname
//      628     4  pak_num          signed; compared unsigned
//      632     8  carried_text_1   never interpreted
//      640     8  carried_text_2   never interpreted
//      648     4  base_size        unsigned: size at base level, 0 = unknown
//      652     4  carried_value    never interpreted
//      656     1  apply_patch      'Y' patched, anything else replaced
//      657     1  reserved_flag    0
//      658     2  reserved         0
//
// Example: module X.DLL in \QRB\DLL of package 12, replaced:
//   0x20c: 58 2e 44 4c 4c 00 ...        module_name "X.DLL"
//   0x220: 5c 51 52 42 5c 44 4c 4c 00   pathname "\QRB\DLL"
//   0x274: 0c 00 00 00                   pak_num 12
//   0x290: 4e                            apply_patch 'N'
namespace qrb {

struct LogRecord {
  char archive_path[256];
  char archive_volume[12];
  char backup_path[256];
  char module_name[20];
  char pathname[64];
  char patchname[20];
  std::int32_t pak_num;
  char carried_text_1[8];
  char carried_text_2[8];
  std::uint32_t base_size;
  std::int32_t carried_value;
  char apply_patch;
  char reserved_flag;
  char reserved[2];
};

constexpr std::size_t log_record_size = 660;
static_assert(sizeof(LogRecord) == log_record_size);
static_assert(offsetof(LogRecord, archive_volume) == 256);
static_assert(offsetof(LogRecord, backup_path) == 268);
static_assert(offsetof(LogRecord, module_name) == 524);
static_assert(offsetof(LogRecord, pathname) == 544);
static_assert(offsetof(LogRecord, patchname) == 608);
static_assert(offsetof(LogRecord, pak_num) == 628);
static_assert(offsetof(LogRecord, carried_text_1) == 632);
static_assert(offsetof(LogRecord, carried_text_2) == 640);
static_assert(offsetof(LogRecord, base_size) == 648);
static_assert(offsetof(LogRecord, carried_value) == 652);
static_assert(offsetof(LogRecord, apply_patch) == 656);
static_assert(offsetof(LogRecord, reserved_flag) == 657);
static_assert(offsetof(LogRecord, reserved) == 658);

// The text of a field: up to its terminator, or its whole width.
template <std::size_t N>
std::string field_text(const char (&field)[N]) {
  std::size_t n = 0;
  while (n < N && field[n] != '\0') ++n;
  return std::string(field, n);
}

// Stores `text` cut at the width, with a terminator when it is shorter than
// the field; the rest of the field is zeroed.
template <std::size_t N>
void set_field(char (&field)[N], std::string_view text) {
  std::size_t n = text.size() < N ? text.size() : N;
  for (std::size_t i = 0; i < N; ++i) field[i] = i < n ? text[i] : '\0';
}

// The record's module on the target drive: the drive, `pathname`, a
// backslash unless `pathname` is "\", and `module_name`.
std::string module_path(const std::string& target_drive, std::string_view pathname,
                        std::string_view module_name);
std::string module_path(const std::string& target_drive, const LogRecord& record);

}  // namespace qrb
