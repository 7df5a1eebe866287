#pragma once

#include <cstdint>
#include <string>

#include "records/run.h"

// Keeping the level that a re-fix replaces in \BACKUP of a fixed archive
// drive (codec/kept_level.h), so that every installed package can be
// backed out in turn, newest first, down to the base level.
namespace qrb {

struct LogRecord;

// Before the re-fix of `record`'s module writes its backup over `copy` (a
// fixed archive drive's \BACKUP\<module>): when the copy there is the
// backup that the module's newest re-fix by another package in the log
// made, that package is not committed, and no level is kept for it yet,
// the copy is kept as \BACKUP\PAK<pak_num>\<module>. Returns rc_ok when
// nothing was to be kept or it is kept; otherwise the result code of the
// failing copy, with *kept set to where it was to go.
int keep_replaced_level(const LogRecord& record, const std::string& copy, const Run& run,
                        std::string* kept);

// The bytes that keep_replaced_level would copy for the modules of the
// manifest on the fixed archive drive `archive_drive`, for the space check.
std::uint64_t kept_level_bytes(const Installation& tables, const std::string& target_drive,
                               const std::string& archive_drive);

}  // namespace qrb
