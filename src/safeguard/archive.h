#pragma once

#include <string>

// Archiving base-level modules into \ARCHIVE before their first fix.
namespace qrb {

struct LogRecord;

enum class Medium { diskette, fixed_disk };

// The first step of the first-fix flow: the diskette phase over the whole
// FirstFixList (archive_drive_is_fixed 0), or the fixed-disk preparation.
void archive_phase(const std::string& fix_path, const std::string& target_drive,
                   const std::string& archive_drive);

// Locates the module, checks its level, copies it to \ARCHIVE and fills the
// record. The fixed-disk variant first skips a module already at the new
// level. Every failure ends the program.
void archive_base_module(LogRecord* record, const std::string& target_drive,
                         const std::string& archive_drive, Medium medium);

}  // namespace qrb
