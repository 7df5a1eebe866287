#pragma once

#include <optional>
#include <string>

#include "records/finding.h"
#include "services/ending.h"

// Archiving base-level modules into \ARCHIVE before their first fix.
namespace qrb {

struct LogRecord;
struct Run;

enum class Medium { diskette, fixed_disk };

// The first step of the first-fix flow: the diskette phase over the whole
// FirstFixList (an archive drive that takes diskettes), or the fixed-disk
// preparation.
Ending archive_phase(Run* run);

// Locates the module (asking for its directory when it is not where the
// record says), checks its level, copies it to \ARCHIVE and fills the
// record: archive_path, archive_volume (`volume` on a diskette, empty on a
// fixed disk) and an empty backup_path. The fixed-disk variant first skips a
// module already at the new level. A module that an interrupted run of this
// package (in `fix_path`) changed without recording it gets its base level
// back from the archive copy first (unrecorded_change.h). Every failure ends
// the run.
Ending archive_base_module(LogRecord* record, const Run& run, Medium medium,
                           const std::string& volume = std::string());

// What meets archiving where it opens the module at `module`: a module
// that is not there asks for its directory (the lines are the question);
// one in use or that cannot be opened otherwise ends the run.
std::optional<Finding> judge_base_module_open(const LogRecord& record,
                                              const std::string& module, Medium medium);

// What stops the copy of `module` onto `copy` when the two are one file
// (the archive drive mapped onto the target, two letters for one directory).
std::optional<Finding> judge_archive_onto_itself(const std::string& module,
                                                 const std::string& copy, Medium medium);

// What stops archiving `module` (found at its path) for `record` on the
// ground of its level: another size than the base size, unless it is
// dexo.dll with the system's own copy to bring back.
std::optional<Finding> judge_base_level(const LogRecord& record, const std::string& target_drive,
                                        const std::string& module);

// What stops the copy of `module` onto the archive path `copy`: another
// content of that name (another system's base level, kept), or something
// there that is no file the copy could replace or compare, a directory.
std::optional<Finding> judge_archive_copy_slot(const std::string& module, const std::string& copy,
                                               Medium medium);

}  // namespace qrb
