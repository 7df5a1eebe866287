#include "apply/patch_loops.h"

#include "apply/patch.h"
#include "apply/replace.h"
#include "codec/log_record.h"
#include "records/fix_state.h"
#include "records/install_log.h"
#include "records/run.h"
#include "records/tables.h"
#include "safeguard/archive.h"
#include "safeguard/backup.h"
#include "safeguard/change_note.h"
#include "safeguard/diskette.h"
#include "safeguard/restore.h"
#include "safeguard/unrecorded_change.h"
#include "services/console.h"

namespace qrb {

namespace {

// The module's record goes into LOGU001.BAK, then its change note goes.
Ending record_change(const LogRecord& record, const std::string& target_drive,
                     std::vector<LogRecord>* log_copy, ChangeNotes* notes) {
  if (Ending ending = append_log_record(record, target_drive, log_copy); ending.ends())
    return ending;
  return clear_change_note(record, target_drive, notes);
}

}  // namespace

// A module already at the new level was reported by its safeguard step (or
// by the diskette phase before the loop); its record is in LOGU001.BAK from
// the interrupted run, so it is neither changed nor recorded again. Every
// other module is changed under a change note, which its steps put in
// place just before the first call that changes it, and which goes once its
// record stands.
Ending first_fix_patch_loop(Run* run_of_loop) {
  const Run& run = *run_of_loop;
  const std::string& fix_path = run.fix_path;
  const std::string& target_drive = run.target_drive;
  say("PATCHING BASE MODULES...\n");
  for (LogRecord& record : run_of_loop->work.first_fix) {
    if (run.archive_is_fixed)
      if (Ending ending = archive_base_module(&record, run, Medium::fixed_disk); ending.ends())
        return ending;
    if (is_at_new_level(run.tables, run.work.at_new_level, field_text(record.module_name)))
      continue;
    Ending change = record.apply_patch == 'Y'
                        ? patch_module(run.tables, record, fix_path, target_drive, Form::first_fix,
                                       &run_of_loop->notes)
                        : replace_module(record, fix_path, target_drive, Form::first_fix,
                                         &run_of_loop->notes);
    if (change.ends()) return change;
    if (Ending ending = record_change(record, target_drive, &run_of_loop->tables.log_copy,
                                      &run_of_loop->notes);
        ending.ends())
      return ending;
  }
  return Ending();
}

// A patch applies to the base level only, so a patched module is first
// restored from its archived copy; a replaced module needs no restore.
Ending refix_patch_loop(Run* run_of_loop) {
  const Run& run = *run_of_loop;
  const std::string& fix_path = run.fix_path;
  const std::string& target_drive = run.target_drive;
  say("PATCHING BASE QRB 2.1 MODULE(S) ...\n");
  for (LogRecord& record : run_of_loop->work.refix) {
    const ModuleHistory history = module_history(run.tables, record);
    if (run.archive_is_fixed)
      if (Ending ending = back_up_current_module(&record, history, run, Medium::fixed_disk);
          ending.ends())
        return ending;
    if (is_at_new_level(run.tables, run.work.at_new_level, field_text(record.module_name)))
      continue;
    if (record.apply_patch == 'Y') {
      if (Ending ending = restore_base_module(record, history, run, &run_of_loop->notes); ending.ends()) return ending;
      if (Ending ending = patch_module(run.tables, record, fix_path, target_drive, Form::refix,
                                       &run_of_loop->notes);
          ending.ends())
        return ending;
    } else {
      if (Ending ending = replace_module(record, fix_path, target_drive, Form::refix,
                                         &run_of_loop->notes);
          ending.ends())
        return ending;
    }
    if (Ending ending = record_change(record, target_drive, &run_of_loop->tables.log_copy,
                                      &run_of_loop->notes);
        ending.ends())
      return ending;
  }
  return Ending();
}

}  // namespace qrb
