#include "adm/adm_plan.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

#include "adm/adm_kept.h"
#include "adm/adm_target.h"
#include "records/backout_work.h"
#include "safeguard/kept_level.h"
#include "records/fix_state.h"
#include "records/install_log.h"
#include "records/landing_places.h"
#include "records/package_digests.h"
#include "codec/installer_files.h"
#include "codec/log_record.h"
#include "codec/manifest.h"
#include "records/tables.h"
#include "apply/patch.h"
#include "apply/replace.h"
#include "run/run_judges.h"
#include "safeguard/archive.h"
#include "safeguard/backup.h"
#include "safeguard/change_note.h"
#include "safeguard/diskette.h"
#include "safeguard/restore.h"
#include "safeguard/unrecorded_change.h"
#include "services/console.h"
#include "services/drive_services.h"
#include "services/file_services.h"
#include "codec/letter_case.h"
#include "host/drive_table.h"
#include "host/platform.h"
#include "codec/result_codes.h"
#include "services/text_stream.h"

namespace qrb::adm {
namespace {

void stop(std::vector<Condition>* list, const std::string& code, const std::string& text) {
  list->push_back({code, false, text});
}

// A finding's lines as one line for a person, each trimmed, joined by a
// space.
std::string joined(const Finding& finding) {
  std::string text;
  std::size_t at = 0;
  while (at < finding.lines.size()) {
    std::size_t end = finding.lines.find('\n', at);
    if (end == std::string::npos) end = finding.lines.size();
    std::string line = finding.lines.substr(at, end - at);
    while (!line.empty() && line.front() == ' ') line.erase(line.begin());
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) text += (text.empty() ? "" : " ") + line;
    at = end + 1;
  }
  return text;
}

// A judge's finding that stops, as a condition: its lines as one line for
// a person.
void add(std::vector<Condition>* list, const Finding& finding) {
  list->push_back({finding.code, finding.asks, joined(finding)});
}

void add(std::vector<Condition>* list, const std::optional<Finding>& finding) {
  if (finding) add(list, *finding);
}

// A question that a judge found, told in one line of the plan's own about
// `subject` (the judges' lines are the installer's question, written for
// the moment it is asked); a finding that stops keeps the installer's
// lines, but for a module that cannot be opened.
void add_question(std::vector<Condition>* list, const std::optional<Finding>& finding,
                  const std::string& subject) {
  if (!finding) return;
  const std::string& code = finding->code;
  const bool opening = code == "module_in_use" || code == "module_unreadable";
  if (!finding->asks && !opening) {
    add(list, *finding);
    return;
  }
  // A module that cannot be opened is named with the meaning of the code
  // behind it, which the installer's lines leave to its hint stream.
  std::string text;
  if (opening && !finding->asks && code == "module_in_use")
    text = "module " + printable(subject) + " is in use";
  else if (opening && !finding->asks)
    text = "module " + printable(subject) + " cannot be opened (" +
           error_words(open_test(subject)) + ")";
  else if (opening)
    text = "module " + printable(subject) + " cannot be opened (" +
           error_words(open_test(subject)) +
           "): the installer asks whether to go on without a backup";
  else if (code == "module_missing")
    text = "module " + printable(subject) + " is not there: the installer asks for its directory";
  else if (code == "backup_onto_itself")
    text = "the backup copy " + printable(subject) +
           " is the module itself: the installer asks whether to go on without a backup";
  else if (code == "attribute_tool_missing")
    text = printable(subject) +
           " is not there: the installer asks whether to go on without keeping extended "
           "attributes";
  else if (code == "archive_diskette")
    text = "the installer asks for the ARCHIVE diskette " + subject;
  else if (code == "diskettes")
    text = "the installer asks for ARCHIVE/BACKUP diskettes in " + subject;
  else
    return add(list, *finding);
  list->push_back({code, finding->asks, text});
}

void refuse(Plan* plan, const std::string& reason) {
  plan->verdict = PlanVerdict::refused;
  plan->reason = reason;
}

// A refusal for the finding that stops the installer before anything
// changes: its lines joined, without the words with which the installer
// ends the program or the full stop that closes them, so that the plan
// can go on with the sentence.
void refuse(Plan* plan, const Finding& finding) {
  std::string reason = joined(finding);
  // Nor does it keep the banner over them: "Refused:" says as much.
  const std::string banner = "**WARNING** ";
  if (reason.rfind(banner, 0) == 0) reason.erase(0, banner.size());
  for (const char* ending : {"Cannot install fix. Program ended.", "Program ended."}) {
    const std::string tail = ending;
    if (reason.size() >= tail.size() &&
        reason.compare(reason.size() - tail.size(), tail.size(), tail) == 0) {
      reason.erase(reason.size() - tail.size());
      break;
    }
  }
  while (!reason.empty() && (reason.back() == ' ' || reason.back() == '.')) reason.pop_back();
  refuse(plan, reason);
}

std::string drive_of(const std::string& argument) { return argument.substr(0, 2); }

// The module as the installer finds it where it opens it for its
// safeguard copy: the archive step's judge on a first fix, the backup
// step's on a re-fix.
void check_module(ModulePlan* m, const LogRecord& record, bool refix, Medium medium) {
  std::optional<Finding> found = refix ? judge_current_module_open(record, m->path)
                                       : judge_base_module_open(record, m->path, medium);
  if (!found) {
    std::int64_t size = 0;
    if (file_size(m->path, &size) == 0) m->size = size;
    return;
  }
  add_question(&m->conditions, found, m->path);
}

void check_base_level(ModulePlan* m, const LogRecord& record, const std::string& target) {
  if (m->size < 0) return;
  add(&m->conditions, judge_base_level(record, target, m->path));
}

// A copy path that is the module itself cannot take a copy, on a diskette
// drive mapped onto the target as on a fixed disk; a copy of another
// content at the archive path of a fixed disk is another system's base
// level, which the installer keeps and stops at (a diskette is not in the
// drive yet).
void check_archive_slot(ModulePlan* m, const std::string& archive, bool diskettes, bool resumed) {
  std::string copy = safeguard_copy_path(drive_of(archive), "\\ARCHIVE", m->name);
  if (std::optional<Finding> itself = judge_archive_onto_itself(
          m->path, copy, diskettes ? Medium::diskette : Medium::fixed_disk)) {
    add(&m->conditions, itself);
    return;
  }
  if (m->size < 0 || diskettes || resumed) return;
  add(&m->conditions, judge_archive_copy_slot(m->path, copy, Medium::fixed_disk));
}

// The backup of a re-fixed module cannot be the module itself: the
// installer asks whether to go on without one.
void check_backup_slot(ModulePlan* m, const std::string& archive) {
  std::string copy = safeguard_copy_path(drive_of(archive), "\\BACKUP", m->name);
  add_question(&m->conditions, judge_backup_onto_itself(m->path, copy), copy);
}

// A patched re-fix restores the base level from the copy that the first
// fix made, asking for its diskette when it lies on one.
void check_archived_copy(ModulePlan* m, const LogRecord& record, const ModuleHistory& history) {
  add_question(&m->conditions, judge_archive_diskette(record, history),
               printable(field_text(history.newest.archive_volume)) + " with " +
                   printable(field_text(history.oldest.archive_path)));
  add(&m->conditions, judge_archived_copy(record, history));
}

void check_package_files(ModulePlan* m, const LogRecord& record, const std::string& fix_path,
                         const std::string& target, bool refix) {
  if (m->patch) {
    add(&m->conditions,
        judge_patch_source(record, fix_path, target, refix ? Form::refix : Form::first_fix));
    return;
  }
  add(&m->conditions,
      judge_replace_source(record, fix_path, refix ? Form::refix : Form::first_fix));
}

// The safeguard copies on empty diskettes, in the installer's order; a
// module that no empty diskette holds stops with the lines the installer
// prints for it.
void count_diskettes(Plan* plan) {
  std::vector<DisketteCopy> copies;
  for (std::size_t i = 0; i < plan->modules.size(); ++i) {
    const ModulePlan& m = plan->modules[i];
    if (m.size < 0 || m.already_patched) continue;
    copies.push_back({i, m.base_size, m.size});
  }
  DisketteCount count = qrb::count_diskettes(copies, plan->diskette_room);
  plan->diskettes = count.diskettes;
  for (std::size_t i : count.too_big) {
    const ModulePlan& m = plan->modules[i];
    plan->too_big.push_back(m.name);
    add(&plan->conditions, judge_diskette_room(m.name, m.base_size, plan->diskette_room, true));
  }
}

// The room of an empty diskette in the archive drive, which is what the
// installer asks for: the capacity that the drive table gives the drive,
// or else the free space of the medium now in it (nothing is known of
// another); nothing at all without a capacity or a medium.
std::optional<std::uint64_t> empty_diskette_room(const std::string& archive,
                                                 std::optional<std::uint64_t> free) {
  DriveTable table;
  std::string problem;
  if (!ok_or_tell(load_drive_table(std::getenv(drive_table_variable), &table), &problem)) return free;
  const DriveEntry* entry = table.find(drive_number(archive));
  if (entry != nullptr && entry->capacity) return *entry->capacity;
  return free;
}

// The change note found at the start when it is this package's: the
// interrupted change that the installer's safeguard steps would meet.
using FoundNote = std::optional<InterruptedChange>;

void plan_modules(Plan* plan, const Installation& tables, const FoundNote& note,
                  WorkLists* work, const std::string& fix_path, const std::string& target,
                  const std::string& archive) {
  classify_modules(tables, work);
  bool diskettes = !plan->archive_fixed;  // as plan_archive found the drive
  bool patches = false;
  for (int pass = 0; pass < 2; ++pass) {
    const std::vector<LogRecord>& list = pass == 0 ? work->first_fix : work->refix;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const LogRecord& record = list[i];
      ModulePlan m;
      m.name = field_text(record.module_name);
      m.flow = pass == 0 ? Flow::first_fix : Flow::refix;
      m.patch = record.apply_patch == 'Y';
      m.already_patched = is_at_new_level(tables, work->at_new_level, m.name);
      m.base_size = record.base_size;
      if (pass == 0) {
        m.path = module_path(target, record);
      } else {
        int newest = find_newest_log_record(tables.install_log, m.name);
        m.path = module_path(
            target, newest < 0 ? record : tables.install_log[static_cast<std::size_t>(newest)]);
      }
      if (m.already_patched) {
        plan->modules.push_back(m);
        continue;
      }
      patches = patches || m.patch;
      check_module(&m, record, pass == 1, diskettes ? Medium::diskette : Medium::fixed_disk);
      if (pass == 0) {
        // A module that an interrupted run of this package changed gets its
        // base level back from the archive copy that run made.
        UnrecordedChange change = UnrecordedChange::none;
        const std::string archive_copy =
            safeguard_copy_path(drive_of(archive), "\\ARCHIVE", m.name);
        if (m.size >= 0)
          change = judge_first_fix_module(tables, note ? &*note : nullptr, record, m.path,
                                          archive_copy, fix_path);
        bool resumed = change == UnrecordedChange::copy_holds_level;
        if (change == UnrecordedChange::copy_lacks_level)
          add(&plan->conditions, unrecorded_change_without_base(m.path, archive_copy));
        if (change == UnrecordedChange::none) check_base_level(&m, record, target);
        if (m.size >= 0) check_archive_slot(&m, archive, diskettes, resumed);
      } else {
        if (m.size >= 0) check_backup_slot(&m, archive);
        int oldest_log = find_oldest_log_record(tables.install_log, m.name);
        const std::string backup_copy =
            safeguard_copy_path(drive_of(archive), "\\BACKUP", m.name);
        if (m.size >= 0 &&
            judge_refix_module(
                tables, note ? &*note : nullptr, record, m.path, backup_copy,
                oldest_log < 0
                    ? std::string()
                    : field_text(
                          tables.install_log[static_cast<std::size_t>(oldest_log)].archive_path),
                fix_path) == UnrecordedChange::copy_lacks_level)
          add(&plan->conditions, unrecorded_change_without_backup(m.path, backup_copy));
        if (m.patch) check_archived_copy(&m, record, module_history(tables, record));
        // A module found where its last fix left it keeps the package's
        // directory in its record; one that is not there gets the answer's.
        if (m.size >= 0 && m.patch)
          add(&m.conditions, judge_restore_target(record, module_history(tables, record), target));
        else if (m.size >= 0)
          add(&m.conditions, judge_replace_target(record, target, Form::refix));
      }
      check_package_files(&m, record, fix_path, target, pass == 1);
      // Each patched module asks on its own when the attribute tool is missing.
      if (m.patch)
        add_question(
            &m.conditions,
            judge_attribute_tool(record, target, pass == 0 ? Form::first_fix : Form::refix),
            drive_of(target) + "\\QRB\\ATRKIT.EXE");
      plan->modules.push_back(m);
    }
  }
  if (!diskettes && set_default_drive(archive) == rc_ok) {
    if (!work->first_fix.empty()) add(&plan->conditions, judge_safeguard_directory("\\ARCHIVE"));
    if (!work->refix.empty()) add(&plan->conditions, judge_safeguard_directory("\\BACKUP"));
  }
  if (patches) {
    add(&plan->conditions, judge_patch_tool(fix_path));
  }
}

void plan_archive(Plan* plan, const Installation& tables, const std::string& target,
                  const std::string& archive) {
  plan->archive_fixed = is_fixed_drive_of(archive) != 0;
  std::uint64_t free = 0;
  const bool medium = platform().free_space(drive_number(archive), &free) == rc_ok;
  if (plan->archive_fixed) {
    plan->archive_free = free;
    // The installer's own sum: the package's copies and the levels its
    // re-fixes keep in \BACKUP.
    std::uint64_t copies = std::uint64_t{tables.manifest_header.archive_bytes} +
                           kept_level_bytes(tables, target, archive);
    plan->archive_needed = copies + 1024;
    add(&plan->conditions, judge_archive_room(archive, copies));
    return;
  }
  std::optional<std::uint64_t> room =
      empty_diskette_room(archive, medium ? std::optional<std::uint64_t>(free) : std::nullopt);
  plan->diskette_room_known = room.has_value();
  plan->diskette_room = room.value_or(0);
}

// What the installer finds on the target before anything changes: a
// module that lands in the installer's own directory, a module or patch
// file that lands on the installer's own files, a patch file that lands on
// a module of the package. The installer resolves a pathname that is not
// from the root from \QRB\INSTALL, which it has made current on the target
// by then; so does the plan.
bool lands_on_files_it_does_not_own(Plan* plan, const Installation& tables,
                                    const std::string& target) {
  if (set_default_drive(target) == rc_ok) set_current_directory("\\qrb\\install");
  std::optional<Finding> found = judge_landing_places(tables, target);
  if (found) refuse(plan, *found);
  return found.has_value();
}

void judge(Plan* plan) {
  if (plan->verdict == PlanVerdict::refused) return;
  bool asks = false, stops = false;
  auto weigh = [&](const std::vector<Condition>& list) {
    for (const Condition& c : list) (c.asks ? asks : stops) = true;
  };
  weigh(plan->conditions);
  for (const ModulePlan& m : plan->modules) weigh(m.conditions);
  plan->verdict = stops ? PlanVerdict::stops : asks ? PlanVerdict::asks : PlanVerdict::ready;
}

}  // namespace

Plan make_plan(const std::string& fix_path, const std::string& target, const std::string& archive) {
  Plan plan;
  // The tables of the installation as the installer's run would read them.
  Installation tables;
  if (std::optional<Finding> manifest = judge_manifest(fix_path, &tables)) {
    refuse(&plan, *manifest);
    return plan;
  }
  if (std::optional<Finding> digests = judge_package_digests(fix_path, &tables)) {
    refuse(&plan, *digests);
    return plan;
  }
  plan.pak_num = tables.manifest_header.entry_count > 0 ? tables.manifest_entries[0].pak_num : 0;
  TargetLog log;
  if (!read_target_log(target, &log)) {
    refuse(&plan, stop_finding("log_unusable", log.problem));
    return plan;
  }
  if (lands_on_files_it_does_not_own(&plan, tables, drive_of(target))) return plan;
  add(&plan.conditions, judge_install_directory(drive_of(target), MissingInstallDirectory::create));
  tables.install_log = log.log;
  for (const LogRecord& r : tables.install_log) tables.install_log_pak_nums.push_back(r.pak_num);
  // Before the log's verdict: an interrupted back-out may leave its
  // package in the log, and it is what must be done first.
  if (std::string text = unfinished_backout_text(target, log.backout); !text.empty())
    stop(&plan.conditions, "backout_unfinished", text);
  InstalledCheck installed =
      judge_installed(static_cast<std::uint32_t>(plan.pak_num), tables.install_log_pak_nums);
  if (std::optional<Finding> found = installed_finding(installed)) {
    plan.refused_by = installed.by_package;
    plan.installed = true;
    refuse(&plan, *found);
    if (committed_on(target, installed.by_package, log.log))
      plan.reason += "; it is committed and cannot be backed out";
    return plan;
  }
  {
    std::unique_ptr<Lock> probe;  // released at once
    const std::string directory = drive_of(target) + "\\QRB\\INSTALL";
    int rc = lock_install_directory(directory, &probe);
    // A missing \QRB\INSTALL is made by the installer, with room for its
    // files; anything else of its name that cannot be locked stops it.
    bool named = false;
    bool there = platform().has_entry(directory, &named) == rc_ok && named;
    std::optional<Finding> lock = judge_install_lock(rc, drive_of(target));
    if (lock && lock->code == "another_installation")
      stop(&plan.conditions, lock->code, "another installation is running on " + drive_of(target));
    else if (there)
      add(&plan.conditions, lock);
    if (rc == rc_ok) add(&plan.conditions, judge_work_copy_writable(drive_of(target)));
  }
  WorkLists work;  // the plan's own, as the run makes its own
  work.at_new_level.assign(tables.manifest_header.entry_count, false);
  if (log.work_present && !log.work_merged) {
    tables.log_copy = log.work;
    mark_modules_at_new_level(drive_of(target), tables, &work.at_new_level);
  }
  NoteVerdict note = NoteVerdict::recorded;
  if (log.note == NoteRead::read)
    note = judge_change_note(tables, log.change_note, drive_of(target));
  FoundNote found;
  if (log.note == NoteRead::read && note == NoteVerdict::this_package)
    found = take_change_note(log.change_note, drive_of(target));
  add(&plan.conditions, judge_found_note(log.note, log.note_rc, log.change_note, note,
                                         change_note_path(drive_of(target))));
  plan_archive(&plan, tables, drive_of(target), archive);
  plan_modules(&plan, tables, found, &work, fix_path, drive_of(target), archive);
  if (!plan.archive_fixed) {
    add_question(&plan.conditions, diskette_request(drive_of(archive)), drive_of(archive));
    if (plan.diskette_room_known) count_diskettes(&plan);
  }
  judge(&plan);
  return plan;
}

int plan_status(const Plan& plan) { return plan.verdict == PlanVerdict::ready ? 0 : 1; }

const char* flow_word(Flow flow) { return flow == Flow::refix ? "refix" : "first_fix"; }

const char* verdict_word(PlanVerdict verdict) {
  switch (verdict) {
    case PlanVerdict::ready: return "ready";
    case PlanVerdict::asks: return "asks";
    case PlanVerdict::stops: return "stops";
    case PlanVerdict::refused: return "refused";
  }
  return "refused";
}

}  // namespace qrb::adm
