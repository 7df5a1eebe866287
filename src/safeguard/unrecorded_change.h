#pragma once

#include <string>

// A module that an interrupted run of this package changed but had not yet
// recorded in LOGU001.BAK. The change and its record cannot be made in one
// step, so a crash between them leaves a module at the new level that no
// log lists. A rerun must neither take it for a base-level module (the
// archive step would refuse it, or archive it) nor back it up over the
// backup that the interrupted run made of its earlier level.
//
// Only the module that the change note (change_note.h) of this package and
// flow names can be such a module: a note stands from just before a change
// until the change is recorded. The note tells which module; whether it was
// changed rests on this package's own files, never on a size alone: a
// replaced module holds the package's replacement module byte for byte; a
// patched one has the package's new-level size and the package's patch file
// lies beside it, where the patch step copied it just before it ran.
namespace qrb {

struct LogRecord;
struct ChangeNote;
enum class Flow : char;

// What a change note that was read says, against the log tables and the
// manifest: its change is recorded already (the note can go), it is another
// package's (or names no module of this one), or it names a module of this
// package whose change may not be recorded.
enum class NoteVerdict { recorded, other_package, this_package };
NoteVerdict judge_change_note(const ChangeNote& note);

// Reads the change note of `target_drive` at the start of an install, after
// the fix-state analysis. A note whose change is recorded already (its
// module's record of its package stands in LOGU001.BAK, or its package in
// the log) is deleted. A note of another package, or a damaged one, is
// reported and ends the program before anything changes: only a run of that
// package can tell whether its module was changed.
void load_change_note(const std::string& target_drive);

// Puts the note of the record's module in place, durably, just before the
// module is changed; when it cannot be written, says so and ends the
// program with the module unchanged.
void note_change(const LogRecord& record, const std::string& target_drive, Flow flow);

// Deletes the note once the module's record stands in LOGU001.BAK; a note
// that cannot be deleted is reported and ends the program.
void clear_change_note(const LogRecord& record, const std::string& target_drive);

// True when `module` (the module path of `record`) shows this package's
// change, the package being in `fix_path`. The note plays no part here.
bool shows_change_of_package(const LogRecord& record, const std::string& module,
                             const std::string& fix_path);

// The first-fix archive step: when the note names the module for a first
// fix of this package, `module` shows the package's change and
// `archive_copy` holds a base-level copy (of base_size, when one is known),
// says so and copies the base level back over the module, so that the run
// changes and records it as if it had never been interrupted. False, with
// nothing done, otherwise. A failed copy ends the program.
bool restore_unrecorded_change(const LogRecord& record, const std::string& module,
                               const std::string& archive_copy, const std::string& fix_path);

// The re-fix backup step: true when the note names the module for a re-fix
// of this package, a backup copy already stands at `backup_copy` and
// `module` is no longer the level it holds, because the package already
// restored the module's base level (its content is the archived copy
// `archived_base`) or changed it. The earlier backup is then the one to
// keep.
bool keeps_earlier_backup(const LogRecord& record, const std::string& module,
                          const std::string& backup_copy, const std::string& archived_base,
                          const std::string& fix_path);

}  // namespace qrb
