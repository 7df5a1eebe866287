#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "records/run.h"
#include "safeguard/archive.h"

// Backing up the current level of modules fixed before into \BACKUP.
namespace qrb {

struct LogRecord;

// The first step of the re-fix flow: the diskette phase over the whole
// RefixList, or the fixed-disk preparation.
Ending backup_phase(Run* run);

// Finds the module in the directory of its newest InstallLog record (asking
// for the directory when it is not there; the answer goes into the record's
// pathname), copies it to \BACKUP and fills the record: backup_path (also
// when no copy was made), an empty archive_path, and on a diskette
// archive_volume = `volume`. The user may go on without a backup when the
// module cannot be opened or copied. The fixed-disk variant first skips a
// module at the new level. A backup that an interrupted run of this package
// made before it changed the module is kept (unrecorded_change.h), found
// through the archived base that the module's first record names.
Ending back_up_current_module(LogRecord* record, const ModuleHistory& history, const Run& run,
                              Medium medium, const std::string& volume = std::string());

// What meets the backup where it opens the module at `module`: one that is
// not there asks for its directory; one in use or that cannot be opened
// otherwise asks whether to go on without a backup. The lines are the
// question.
std::optional<Finding> judge_current_module_open(const LogRecord& record,
                                                 const std::string& module);

// The backup `copy` of `module` that is the module itself: the user is
// asked whether to go on without a backup.
std::optional<Finding> judge_backup_onto_itself(const std::string& module,
                                                const std::string& copy);

// The InstallLog records of RefixList entry `index`, found by the
// oldest/newest lookups; `record` itself stands in for one that is missing
// (install_log_record).
ModuleHistory module_history(const Installation& tables, const LogRecord& record);

// InstallLog record `index` as found by the newest/oldest lookups, or
// `fallback` for -1. A RefixList module always has a record, since that is
// how it came onto the list; the fallback only keeps a damaged log from
// reading outside the table.
const LogRecord& install_log_record(const Installation& tables, int index,
                                    const LogRecord& fallback);

}  // namespace qrb
