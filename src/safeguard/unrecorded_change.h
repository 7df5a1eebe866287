#pragma once

#include <string>

// A module that an interrupted run of this package changed but had not yet
// recorded in LOGU001.BAK. The change and its record cannot be made in one
// step, so a crash between them leaves a module at the new level that no
// log lists. A rerun must neither take it for a base-level module (the
// archive step would refuse it, or archive it) nor back it up over the
// backup that the interrupted run made of its earlier level.
//
// The evidence rests on this package's own files, never on a size alone: a
// replaced module holds the package's replacement module byte for byte; a
// patched one has the package's new-level size and the package's patch file
// lies beside it, where the patch step copied it just before it ran.
namespace qrb {

struct LogRecord;

// True when `module` (the module path of `record`) shows this package's
// change, the package being in `fix_path`.
bool shows_change_of_package(const LogRecord& record, const std::string& module,
                             const std::string& fix_path);

// The first-fix archive step: when `module` shows the package's change and
// `archive_copy` holds a base-level copy (of base_size, when one is known),
// says so and copies the base level back over the module, so that the run
// changes and records it as if it had never been interrupted. False, with
// nothing done, otherwise. A failed copy ends the program.
bool restore_unrecorded_change(const LogRecord& record, const std::string& module,
                               const std::string& archive_copy, const std::string& fix_path);

// The re-fix backup step: true when a backup copy already stands at
// `backup_copy` and `module` is no longer the level it holds, because the
// package already restored the module's base level (its content is the
// archived copy `archived_base`) or changed it. The earlier backup is then
// the one to keep.
bool keeps_earlier_backup(const LogRecord& record, const std::string& module,
                          const std::string& backup_copy, const std::string& archived_base,
                          const std::string& fix_path);

}  // namespace qrb
