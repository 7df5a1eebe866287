#pragma once

#include <string>

// Archiving base-level modules into \ARCHIVE before their first fix.
namespace qrb {

struct LogRecord;
struct Run;

enum class Medium { diskette, fixed_disk };

// The first step of the first-fix flow: the diskette phase over the whole
// FirstFixList (an archive drive that takes diskettes), or the fixed-disk
// preparation.
void archive_phase(Run* run);

// Locates the module (asking for its directory when it is not where the
// record says), checks its level, copies it to \ARCHIVE and fills the
// record: archive_path, archive_volume (`volume` on a diskette, empty on a
// fixed disk) and an empty backup_path. The fixed-disk variant first skips a
// module already at the new level. A module that an interrupted run of this
// package (in `fix_path`) changed without recording it gets its base level
// back from the archive copy first (unrecorded_change.h). Every failure ends
// the program.
void archive_base_module(LogRecord* record, const Run& run, Medium medium,
                         const std::string& volume = std::string());

}  // namespace qrb
