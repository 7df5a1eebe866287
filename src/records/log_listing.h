#pragma once

#include <cstddef>

#include "codec/log_record.h"

// The text that the listing of the installation log shows for its records:
// five lines a record,
//   a line of 72 hyphens,
//   "Updated: <module_name>, pathname: <pathname>, patchname: <patchname>",
//   "Pak_num: <pak_num>" (signed decimal),
//   "Archive path: <archive_path>",
//   "Backup path: <backup_path>",
// each field cut at its terminator or at its width.
namespace qrb {

// The most bytes the five lines of one record take: every text field at its
// whole width and the longest number.
constexpr std::size_t listing_record_bytes_max =
    73 + (9 + sizeof LogRecord::module_name + 12 + sizeof LogRecord::pathname + 13 +
          sizeof LogRecord::patchname + 1) +
    (9 + 11 + 1) + (14 + sizeof LogRecord::archive_path + 1) +
    (13 + sizeof LogRecord::backup_path + 1);

// Writes the lines of the `n` records at `records` to `out`, which has room
// for n * listing_record_bytes_max bytes. Returns the bytes written.
std::size_t format_listing(const LogRecord* records, std::size_t n, char* out);

}  // namespace qrb
