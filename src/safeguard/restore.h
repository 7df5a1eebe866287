#pragma once

#include <optional>
#include <string>

#include "records/finding.h"
#include "services/ending.h"

// Bringing a re-fixed module back to base level from its archived copy.
namespace qrb {

struct LogRecord;
struct ModuleHistory;
struct Run;
struct ChangeNotes;

// Copies the archived copy named by the module's oldest record (its first
// fix) over the module at the work record's pathname, after checking that
// it is there and at base level; asks for the ARCHIVE diskette named by the
// newest record when the copy lies on a removable medium. Returns when the
// base level is in place; every failure the user does not resolve ends the
// program.
Ending restore_base_module(const LogRecord& record, const ModuleHistory& history, const Run& run,
                           ChangeNotes* notes);

// The restore's request for the ARCHIVE diskette that holds the archived
// copy named by the module's first fix, when that copy lies on a removable
// medium; the volume name asked for is the newest record's.
std::optional<Finding> judge_archive_diskette(const LogRecord& record,
                                              const ModuleHistory& history);

// What the restore asks about before it takes the archived copy named by
// the module's first fix: a copy that is missing, cannot be opened, or is
// not of the base size (the user may put the right one there and go on).
std::optional<Finding> judge_archived_copy(const LogRecord& record, const ModuleHistory& history);

// What stops the restore once the archived copy is there: the work
// record's directory on `target_drive` (the package's, which may not be
// where the last fix found the module) does not exist, so the copy cannot
// land.
std::optional<Finding> judge_restore_target(const LogRecord& record, const ModuleHistory& history,
                                            const std::string& target_drive);

// After the patch tool left the module `module` (its full path) at no level
// the package knows, and before the run ends, copies back the level it had
// before its turn: the archived base copy of a first fix (`first_fix`), the
// backup of a re-fix, as the work record names them. Only a copy at hand is
// taken: on a fixed disk, or on a diskette of the recorded volume name that
// is in the drive; an archived copy must have the base size. Prints a line
// when the copy is back or could not be made; nothing when no copy is at
// hand. The run ends after it in any case, so it ends nothing itself: a
// device query of the copy's drive that fails counts as a fixed disk.
void put_back_level_before(const LogRecord& record, const std::string& module, bool first_fix);

}  // namespace qrb
