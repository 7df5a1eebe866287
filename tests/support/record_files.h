#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codec/log_record.h"
#include "codec/manifest.h"

// The record files that tests put on a drive or read back: module.log,
// LOGU001.QRB, LOGU001.BAK, the change note. The layouts are the structs of
// codec/manifest.h and codec/log_record.h, the storage is codec/text_mode.h's.
//
// "Content" is the binary record data; "file" is what lies on disk after
// text-mode storage (each 0x0A as 0x0D 0x0A).
namespace qrb::support {

// Copies `text` into a fixed-width field and zeroes the rest. A text of the
// field's full width is stored without terminator (for cut-at-width tests);
// a longer one fails the test. (The text of a field is codec's field_text.)
void put_text(char* field, std::size_t width, std::string_view text);
template <std::size_t N>
void put_text(char (&field)[N], std::string_view text) {
  put_text(field, N, text);
}
// A manifest entry, every other field zero. apply_patch 1 = patch.
ManifestEntry manifest_entry(std::string_view module_name, std::string_view pathname,
                             std::int32_t pak_num, std::int32_t apply_patch = 0,
                             std::string_view patchname = "", std::uint32_t base_size = 0);

// A manifest: header fields and entries. entry_count defaults to the number
// of entries; set count_override to announce another count.
struct Manifest {
  std::uint32_t archive_bytes = 0;
  std::vector<ManifestEntry> entries;
  std::vector<std::int32_t> level_sizes;  // by entry; missing ones are 0
  long long count_override = -1;          // >= 0: entry_count written as this
};
// Content bytes of a manifest: header, then the entries. A manifest with
// more than 50 level sizes fails the test.
std::string manifest_content(const Manifest& manifest);
// The same after text-mode storage: the bytes of module.log on disk.
std::string manifest_file(const Manifest& manifest);

// A log record as the installer writes it for a first fix with a fixed
// archive drive; every field not given is empty or zero.
LogRecord log_record(std::string_view module_name, std::string_view pathname,
                     std::int32_t pak_num, std::string_view archive_path = "",
                     std::string_view backup_path = "");

// Content bytes of a log file: the count (the number of records unless
// `count` is given) and the 660-byte records. A count other than the
// number of records makes a damaged file.
std::string log_content(const std::vector<LogRecord>& records, long long count = -1);
// The same after text-mode storage: LOGU001.QRB or LOGU001.BAK on disk.
std::string log_file(const std::vector<LogRecord>& records, long long count = -1);

// The bytes of a change note \QRB\INSTALL\LOGU001.CHG: "QCHG", the
// package number (32-bit little-endian), the module name in 20 bytes, the
// flow ('F' first fix, 'R' re-fix) and three zero bytes.
std::string change_note_file(std::int32_t pak_num, std::string_view module_name, char flow);

// A log file read back from its stored bytes.
struct ParsedLog {
  bool complete = false;   // content is exactly the count and its records
  std::uint32_t count = 0;
  std::vector<LogRecord> records;  // the whole records found
  std::size_t content_size = 0;
};
ParsedLog parse_log_file(std::string_view stored);

bool same_record(const LogRecord& a, const LogRecord& b);
// A one-line description of a record for failure messages.
std::string describe(const LogRecord& record);
// Compares two record lists field by field; empty when equal, else a
// description of the first difference.
std::string compare_records(const std::vector<LogRecord>& expected,
                            const std::vector<LogRecord>& actual);

// Bytes shown as hex pairs, for failure messages.
std::string hex(std::string_view bytes);

}  // namespace qrb::support
