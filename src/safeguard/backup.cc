#include "safeguard/backup.h"

#include "codec/format.h"
#include "codec/log_record.h"
#include "host/platform.h"
#include "codec/result_codes.h"
#include "records/fix_state.h"
#include "records/run.h"
#include "records/tables.h"
#include "safeguard/diskette.h"
#include "safeguard/kept_level.h"
#include "safeguard/unrecorded_change.h"
#include "services/console.h"
#include "services/drive_services.h"
#include "services/file_services.h"
#include "services/prompts.h"
#include "services/warnings.h"

namespace qrb {

namespace {

// The user may accept to lose the way back to the current level; any other
// answer than Y ends the run, silently.
constexpr const char* go_on_without_backup =
    "You will not be able to back level to this module if you continue.\n"
    "Type Y to continue, any other key to end program:\n";

Ending ask_to_go_on_without_backup() {
  say("%s", go_on_without_backup);
  return ask_yes();
}

// The module lies where its last fix left it, which may be a directory the
// user typed then. Sets *module to its path; *opened is false when the user
// chose to go on although it cannot be opened.
Ending locate_current_module(LogRecord* record, const LogRecord& newest,
                             const std::string& target_drive, std::string* module, bool* opened) {
  std::string directory = field_text(newest.pathname);
  std::string name = field_text(record->module_name);
  for (;;) {
    *module = module_path(target_drive, directory, name);
    std::optional<Finding> found = judge_current_module_open(*record, *module);
    *opened = !found;
    if (!found) return Ending();
    say("%s", found->lines.c_str());
    if (found->code != "module_missing") return ask_yes();
    if (Ending ending = path_prompt(record); ending.ends()) return ending;
    directory = field_text(record->pathname);
  }
}

Ending back_up_on_diskette(LogRecord* record, std::size_t, const std::string& volume,
                           const Run& run) {
  return back_up_current_module(record, module_history(run.tables, *record), run, Medium::diskette,
                                volume);
}

constexpr DiskettePhase backup_diskettes = {
    "BACKING-UP CURRENT FILE(S) TO DISKETTE ..\n",
    true,
    "Could not change drives to %s\n",
    "\\BACKUP",
    "Failure trying to set volume name %s\n",
    true,
    back_up_on_diskette,
};

}  // namespace

std::optional<Finding> judge_current_module_open(const LogRecord& record,
                                                 const std::string& module) {
  int rc = open_test(module);
  if (rc == rc_ok) return std::nullopt;
  if (is_not_found(rc))
    return Finding{"module_missing", true,
                   std::string(21, ' ') + "**WARNING**\n" +
                       strf("Current QRB 2.1 module does not exist as %s\n",
                            printable(module).c_str()) +
                       "Your QRB 2.1 system may be customized. Please enter the\n" +
                       strf("path of %s, Ex. \\QRB\\DLL ,or enter to end program.\n",
                            printable(field_text(record.module_name)).c_str()),
                   {}};
  return Finding{rc == rc_sharing_violation || rc == rc_lock_violation ? "module_in_use"
                                                                       : "module_unreadable",
                 true,
                 open_failure_cause_text(rc, module) +
                     strf("Current module, %s, could not be opened.", printable(module).c_str()) +
                     go_on_without_backup,
                 {}};
}

// The copy onto the module itself would fail as a file that exists; the
// user is asked the question of any failed backup, with the cause named.
std::optional<Finding> judge_backup_onto_itself(const std::string& module,
                                                const std::string& copy) {
  bool same = false;
  if (platform().same_entry(module, copy, &same) != rc_ok || !same) return std::nullopt;
  return Finding{"backup_onto_itself", true,
                 copy_failure_cause_text(rc_file_exists, module, copy) +
                     strf("Could not copy current module to %s ", printable(copy).c_str()) +
                     "Drive not ready.\n" + go_on_without_backup,
                 {}};
}

const LogRecord& install_log_record(const Installation& tables, int index,
                                    const LogRecord& fallback) {
  if (index < 0 || static_cast<std::size_t>(index) >= tables.install_log.size()) return fallback;
  return tables.install_log[static_cast<std::size_t>(index)];
}

ModuleHistory module_history(const Installation& tables, const LogRecord& record) {
  std::string name = field_text(record.module_name);
  return ModuleHistory{
      install_log_record(tables, find_oldest_log_record(tables.install_log, name), record),
      install_log_record(tables, find_newest_log_record(tables.install_log, name), record)};
}

Ending back_up_current_module(LogRecord* record, const ModuleHistory& history, const Run& run,
                              Medium medium, const std::string& volume) {
  const LogRecord& newest = history.newest;
  const LogRecord& oldest = history.oldest;
  if (medium == Medium::fixed_disk &&
      is_at_new_level(run.tables, run.work.at_new_level, field_text(record->module_name))) {
    say("File %s already patched.\n", printable(field_text(record->module_name)).c_str());
    refresh_record(run.tables.log_copy, record);
    return Ending();
  }
  // `newest` may be the record itself (no log record); read it before the
  // path prompt can change the record.
  LogRecord last_fix = newest;
  std::string archived_base = field_text(oldest.archive_path);
  std::string module;
  bool opened = false;
  if (Ending ending = locate_current_module(record, last_fix, run.target_drive, &module, &opened);
      ending.ends())
    return ending;
  std::string copy =
      safeguard_copy_path(run.archive_drive, "\\BACKUP", field_text(record->module_name));
  std::string kept;
  bool keep = false;
  if (opened)
    if (Ending ending = keeps_earlier_backup(run.tables, run.notes, *record, module, copy, archived_base,
                                             run.fix_path, &keep);
        ending.ends())
      return ending;
  if (keep) {
    say("The backup %s that an interrupted installation made is kept.\n", printable(copy).c_str());
  } else if (int kept_rc = opened && medium == Medium::fixed_disk
                                ? keep_replaced_level(*record, copy, run, &kept)
                                : rc_ok;
             kept_rc != rc_ok) {
    // The level in \BACKUP stays the way back for the package that made
    // it; without a place of its own it would be lost to this backup.
    say_copy_failure_cause(kept_rc, copy, kept);
    say("Could not keep the backup %s as %s.\n", printable(copy).c_str(), printable(kept).c_str());
    if (Ending ending = ask_to_go_on_without_backup(); ending.ends()) return ending;
  } else if (std::optional<Finding> itself =
                 opened ? judge_backup_onto_itself(module, copy) : std::nullopt) {
    say("%s", itself->lines.c_str());
    if (Ending ending = ask_yes(); ending.ends()) return ending;
  } else if (int rc = opened ? copy_file(module, copy) : rc_ok; rc != rc_ok) {
    // The copy is reported as a drive that was not ready, after the true
    // cause where it is known.
    say_copy_failure_cause(rc, module, copy);
    say("Could not copy current module to %s ", printable(copy).c_str());
    say("Drive not ready.\n");
    if (Ending ending = ask_to_go_on_without_backup(); ending.ends()) return ending;
  }
  set_field(record->backup_path, copy);
  set_field(record->archive_path, "");
  if (medium == Medium::diskette) set_field(record->archive_volume, volume);
  return Ending();
}

Ending backup_phase(Run* run) {
  const std::string& archive_drive = run->archive_drive;
  run->archive_diskette_ready = false;
  if (!run->archive_is_fixed) return run_diskette_phase(&run->work.refix, backup_diskettes, run);
  if (set_default_drive(archive_drive) != rc_ok)
    return Ending::with(strf("Could not change drives to %s\n", archive_drive.c_str()));
  if (Ending ending = prepare_safeguard_directory("\\BACKUP"); ending.ends()) return ending;
  say("BACKING-UP CURRENT FILE(S) to %s\n", archive_drive.c_str());
  return Ending();
}

}  // namespace qrb
