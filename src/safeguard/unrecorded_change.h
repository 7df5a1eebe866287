#pragma once

#include <optional>
#include <string>

#include "records/finding.h"
#include "records/run.h"
#include "safeguard/change_note.h"
#include "services/ending.h"

// A module that an interrupted run of this package changed but had not yet
// recorded in LOGU001.BAK. The change and its record cannot be made in one
// step, so a crash between them leaves a module at the new level that no
// log lists. A rerun must neither take it for a base-level module (the
// archive step would refuse it, or archive it) nor back it up over the
// backup that the interrupted run made of its earlier level.
//
// Only the module that the change note (change_note.h) of this package and
// flow names can be such a module: a note stands from just before the first
// call that changes the module until the change is recorded, and goes at
// every end of the run that leaves the module as it was. The note tells
// which module; whether it was changed rests on its level file, which keeps
// the module's level from before on the target, whatever diskette is in a
// drive: a module that holds that level exactly was not changed. A note that
// kept no level (an earlier installer's) is judged on this package's own
// files, never on a size alone: a replaced module holds the package's
// replacement module byte for byte; a patched one has the package's
// new-level size and the package's patch file lies beside it, where the
// patch step copied it just before it ran.
namespace qrb {

struct Installation;
struct LogRecord;
struct ChangeNote;
enum class Flow : char;

// What a change note that was read says, against the log tables, the
// manifest and the note's level file on `target_drive`: its change is
// recorded already, or its module holds its level from before (either way
// the note can go), it is another package's (or names no module of this
// one), or it names a module of this package whose change may not be
// recorded. Changes nothing.
enum class NoteVerdict { recorded, unchanged, other_package, this_package };
NoteVerdict judge_change_note(const Installation& tables, const ChangeNote& note,
                              const std::string& target_drive);

// What stops the run at the change note read from `path` at its start
// (`read`, with the result code `rc` of the read): one that is damaged or
// cannot be read, or one that another package left on a module it changed
// (`verdict`, looked at for a note that was read). Nothing otherwise.
std::optional<Finding> judge_found_note(NoteRead read, int rc, const ChangeNote& note,
                                        NoteVerdict verdict, const std::string& path);

// `note`, judged this_package, as an interrupted change, with its level
// file from `target_drive` when it has one. Changes nothing.
InterruptedChange take_change_note(const ChangeNote& note, const std::string& target_drive);

// Reads the change note of `target_drive` at the start of an install, after
// the fix-state analysis. A note whose change is recorded already (its
// module's record of its package stands in LOGU001.BAK, or its package in
// the log), or whose module holds its level from before, is deleted
// without a word, with its level file; so is a level file without a note. A note of another package, or a damaged one, is
// reported and ends the run before anything changes: only a run of that
// package can tell whether its module was changed.
Ending load_change_note(const Installation& tables, const std::string& target_drive,
                        ChangeNotes* notes);

// Puts the note of the record's module in place, durably, with its level
// file first, just before the first call that changes the module. When they cannot be
// written, the run ends, saying so, with the module unchanged. Until the
// note is cleared, an end of the run that finds the module at its level
// from before deletes the note.
Ending note_change(const LogRecord& record, const std::string& target_drive, Flow flow,
                   ChangeNotes* notes);

// Deletes the note, then its level file, once the module's record stands in
// LOGU001.BAK; a note that cannot be deleted is reported and ends the
// run.
Ending clear_change_note(const LogRecord& record, const std::string& target_drive,
                         ChangeNotes* notes);

// The end of the run, while a note of it stands: a module that still holds
// its level from before was not changed, and its note would only stop the
// next run, so it goes with its level file. The run's notes are then done.
void leave_note_of_unchanged_module(ChangeNotes* notes);

// True when `module` (the module path of `record`) shows this package's
// change, the package being in `fix_path`. The note plays no part here.
bool shows_change_of_package(const Installation& tables, const LogRecord& record,
                             const std::string& module, const std::string& fix_path);

// How the first-fix archive step meets the module: as any other (no
// unrecorded change of it), as an interrupted change whose base level comes
// back from `archive_copy` (copy_holds_level), or as one whose base level is
// not there to come back (copy_lacks_level). Changes nothing.
enum class UnrecordedChange { none, copy_holds_level, copy_lacks_level };
// `interrupted` is the run's interrupted change, nullptr for none.
UnrecordedChange judge_first_fix_module(const Installation& tables,
                                        const InterruptedChange* interrupted,
                                        const LogRecord& record,
                                        const std::string& module, const std::string& archive_copy,
                                        const std::string& fix_path);

// What stops the first-fix archive step when judge_first_fix_module finds
// copy_lacks_level: the installer's lines for `module`, whose base level
// `archive_copy` does not hold ("unrecorded_change_without_base").
Finding unrecorded_change_without_base(const std::string& module, const std::string& archive_copy);

// The first-fix archive step: when judge_first_fix_module finds the
// archive copy holding the module's base level, says so and copies the base level back over the module, so
// that the run changes and records it as if it had never been interrupted;
// when the base level is missing, the run ends, saying so, with nothing
// copied. *restored is false, with nothing done, otherwise. A failed copy
// ends the run.
Ending restore_unrecorded_change(const Installation& tables, const ChangeNotes& notes,
                                 const LogRecord& record,
                                 const std::string& module, const std::string& archive_copy,
                                 const std::string& fix_path, bool* restored);

// How the re-fix backup step meets the module, changing nothing: as any
// other, as an interrupted change whose level before stays in
// `backup_copy` (copy_holds_level: the backup is kept), or as one whose
// backup does not hold that level (copy_lacks_level: nothing may be copied
// over it).
UnrecordedChange judge_refix_module(const Installation& tables,
                                    const InterruptedChange* interrupted, const LogRecord& record,
                                    const std::string& module, const std::string& backup_copy,
                                    const std::string& archived_base, const std::string& fix_path);

// What stops the re-fix backup step when judge_refix_module finds
// copy_lacks_level: the installer's lines for `module`, whose level before
// `backup_copy` does not hold ("unrecorded_change_without_backup").
Finding unrecorded_change_without_backup(const std::string& module,
                                         const std::string& backup_copy);

// The re-fix backup step: *keep is true when the note names the module for
// a re-fix of this package, `module` is no longer at its level from before
// (the package already restored its base level, its content the archived
// copy `archived_base`, or changed it) and `backup_copy` holds that level:
// the earlier backup is then the one to keep. When the module is past its
// level and the backup does not hold it, the run ends, saying so, with
// nothing copied over it.
Ending keeps_earlier_backup(const Installation& tables, const ChangeNotes& notes,
                            const LogRecord& record,
                            const std::string& module, const std::string& backup_copy,
                            const std::string& archived_base, const std::string& fix_path,
                            bool* keep);

}  // namespace qrb
