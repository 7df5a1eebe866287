#include "safeguard/unrecorded_change.h"

#include <optional>

#include "codec/letter_case.h"
#include "codec/log_record.h"
#include "codec/result_codes.h"
#include "records/fix_state.h"
#include "records/tables.h"
#include "safeguard/change_note.h"
#include "safeguard/diskette.h"
#include "services/console.h"
#include "services/drive_services.h"
#include "services/file_services.h"
#include "services/warnings.h"

namespace qrb {

namespace {

// The note found at the start of the run, when it names a module of this
// package whose change is not recorded yet. It stays as found: the notes
// this run writes name modules whose turn has come, after their safeguard
// step consulted this one.
std::optional<ChangeNote> interrupted_change;

bool names_interrupted_change(const LogRecord& record, Flow flow) {
  return interrupted_change && interrupted_change->flow == static_cast<char>(flow) &&
         interrupted_change->pak_num == record.pak_num &&
         equal_folded(field_text(interrupted_change->module_name), field_text(record.module_name));
}

bool records_note(const LogRecord& record, const ChangeNote& note) {
  return record.pak_num == note.pak_num &&
         equal_folded(field_text(record.module_name), field_text(note.module_name));
}

// Its module's record of its package stands in LOGU001.BAK, or its package
// in the log: the crash came after the record and before the note went.
bool change_is_recorded(const ChangeNote& note) {
  for (const LogRecord& record : log_copy)
    if (records_note(record, note)) return true;
  for (std::int32_t pak_num : install_log_pak_nums)
    if (pak_num == note.pak_num) return true;
  return false;
}

std::int32_t package_of_run() {
  return manifest_header.entry_count > 0 ? manifest_entries[0].pak_num : 0;
}

void delete_note(const std::string& path, const std::string& module_name) {
  int rc = delete_file(path);
  if (rc == rc_ok || rc == rc_file_not_found) return;
  say("The module %s was recorded, but %s could not be deleted (%s).\n",
      module_name.c_str(), path.c_str(), error_words(rc).c_str());
  hint_host_file(path);
  say("The next run deletes it. Program ended.\n");
  end_program();
}

// The module's directory, from its path: the patch step copies the patch
// file there.
std::string directory_of(const std::string& module) {
  std::size_t at = module.find_last_of('\\');
  return at == std::string::npos ? std::string() : module.substr(0, at + 1);
}

bool has_new_level_size(const LogRecord& record, const std::string& module) {
  int index = find_manifest_entry(field_text(record.module_name));
  std::int64_t size = 0;
  return index >= 0 && file_size(module, &size) == 0 && size == level_size(index);
}

}  // namespace

bool shows_change_of_package(const LogRecord& record, const std::string& module,
                             const std::string& fix_path) {
  if (record.apply_patch != 'Y')
    return same_content(module, fix_path + "\\" + field_text(record.module_name));
  std::string patchname = field_text(record.patchname);
  return has_new_level_size(record, module) &&
         same_content(directory_of(module) + patchname, fix_path + "\\" + patchname);
}

NoteVerdict judge_change_note(const ChangeNote& note) {
  if (change_is_recorded(note)) return NoteVerdict::recorded;
  if (note.pak_num != package_of_run() || find_manifest_entry(field_text(note.module_name)) < 0)
    return NoteVerdict::other_package;
  return NoteVerdict::this_package;
}

void load_change_note(const std::string& target_drive) {
  interrupted_change.reset();
  std::string path = change_note_path(target_drive);
  ChangeNote note{};
  int rc = rc_ok;
  NoteRead read = read_change_note(path, &note, &rc);
  if (read == NoteRead::none) return;
  if (read == NoteRead::damaged) {
    say("The change note %s is damaged or cannot be read (%s).\n", path.c_str(),
        error_words(rc).c_str());
    hint_host_file(path);
    say("Cannot install fix. Program ended.\n");
    end_program();
  }
  std::string name = field_text(note.module_name);
  NoteVerdict verdict = judge_change_note(note);
  if (verdict == NoteVerdict::recorded) {
    delete_note(path, name);
    return;
  }
  if (verdict == NoteVerdict::other_package) {
    say("An interrupted installation of PJ0%d was changing %s and did not record it.\n",
        note.pak_num, printable(name).c_str());
    say("Install that fix again to complete it. Program ended.\n");
    end_program();
  }
  interrupted_change = note;
}

void note_change(const LogRecord& record, const std::string& target_drive, Flow flow) {
  std::string path = change_note_path(target_drive);
  std::string name = field_text(record.module_name);
  int rc = write_change_note(path, make_change_note(record.pak_num, name, flow));
  if (rc == rc_ok) return;
  say("Could not write %s (%s) before changing %s. Program ended.\n", path.c_str(),
      error_words(rc).c_str(), printable(name).c_str());
  hint_host_file(path);
  end_program();
}

void clear_change_note(const LogRecord& record, const std::string& target_drive) {
  delete_note(change_note_path(target_drive), field_text(record.module_name));
}

bool restore_unrecorded_change(const LogRecord& record, const std::string& module,
                               const std::string& archive_copy, const std::string& fix_path) {
  if (!names_interrupted_change(record, Flow::first_fix)) return false;
  if (open_test(archive_copy) != rc_ok) return false;
  std::int64_t size = 0;
  if (file_size(archive_copy, &size) != 0) return false;
  if (record.base_size != 0 && size != static_cast<std::int64_t>(record.base_size)) return false;
  if (!shows_change_of_package(record, module, fix_path)) return false;
  say("File %s was changed by an interrupted installation; its base level comes back from %s.\n",
      printable(module).c_str(), printable(archive_copy).c_str());
  if (int rc = copy_file(archive_copy, module); rc != rc_ok) {
    say_copy_failure_cause(rc, archive_copy, module);
    say("Could not restore base QRB 2.1 file, %s, to your system.\n",
        printable(archive_copy).c_str());
    say("Program ended.\n");
    end_program();
  }
  return true;
}

bool keeps_earlier_backup(const LogRecord& record, const std::string& module,
                          const std::string& backup_copy, const std::string& archived_base,
                          const std::string& fix_path) {
  if (!names_interrupted_change(record, Flow::refix)) return false;
  if (open_test(backup_copy) != rc_ok || same_content(module, backup_copy)) return false;
  bool restored = record.apply_patch == 'Y' && !archived_base.empty() &&
                  same_content(module, archived_base);
  return restored || shows_change_of_package(record, module, fix_path);
}

}  // namespace qrb
