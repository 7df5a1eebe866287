/*
 * Condenses what read_target_log finds on a drive into one Status. read_status copies the
 * back-out's state first, since that is known even when the log cannot be used, and returns early
 * if the log is unusable. Otherwise it groups the records of the log and the work copy by package
 * and finds the last package recorded for each module. unfinished then judges the filled Status
 * without reading the drive again.
 */
#include "adm/adm_status.h"

#include <map>

#include "adm/adm_kept.h"
#include "codec/installer_files.h"
#include "codec/letter_case.h"
#include "host/platform.h"
#include "records/backout_work.h"

namespace qrb::adm {
namespace {

std::string folded(std::string name) {
  for (char& c : name) c = to_upper_ascii(c);
  return name;
}

}  // namespace

ModuleRecord module_record(const LogRecord& record) {
  ModuleRecord m;
  m.name = field_text(record.module_name);
  m.pathname = field_text(record.pathname);
  // The backup path alone decides the flow: a record with one is a re-fix and its copy is the
  // backup, even if an archive path is recorded too.
  std::string backup = field_text(record.backup_path);
  m.flow = backup.empty() ? "first_fix" : "refix";
  m.copy = backup.empty() ? field_text(record.archive_path) : backup;
  m.volume = field_text(record.archive_volume);
  m.patch = record.apply_patch == 'Y';
  m.base_size = record.base_size;
  return m;
}

std::vector<PackageRecords> group_by_package(const std::vector<LogRecord>& records) {
  std::vector<PackageRecords> packages;
  std::map<std::int32_t, std::size_t> index;
  for (const LogRecord& record : records) {
    // The index offered is that of the element about to be added; for a number already seen,
    // emplace changes nothing and returns the first index. Packages 1001, 1002, 1001 thus give two
    // groups, the first with two modules.
    auto [it, added] = index.emplace(record.pak_num, packages.size());
    if (added) packages.push_back({record.pak_num, {}});
    packages[it->second].modules.push_back(module_record(record));
  }
  return packages;
}

Status read_status(const std::string& drive) {
  Status status;
  status.drive = drive.substr(0, 2);
  TargetLog log;
  bool usable = read_target_log(drive, &log);
  status.backout = log.backout.state != BackoutWorkRead::none;
  status.backout_damaged = log.backout.state == BackoutWorkRead::damaged;
  status.backout_pak_num = log.backout.pak_num;
  status.backout_text = unfinished_backout_text(drive, log.backout);
  if (!usable) {
    status.problem = log.problem;
    return status;
  }
  status.packages = group_by_package(log.log);
  for (PackageRecords& p : status.packages) p.committed = committed_on(drive, p.pak_num, log.log);
  std::map<std::string, std::size_t> seen;
  for (const LogRecord& record : log.log) {
    std::string name = field_text(record.module_name);
    auto [it, added] = seen.emplace(folded(name), status.newest.size());
    if (added) status.newest.push_back({name, record.pak_num});
    // Records come in file order, so the last one to write here wins, while the list keeps the
    // order of first appearance.
    status.newest[it->second].pak_num = record.pak_num;
  }
  status.work_copy = log.work_present;
  status.work_copy_merged = log.work_merged;
  status.work_packages = group_by_package(log.work);
  status.note = log.note != NoteRead::none;
  status.note_damaged = log.note == NoteRead::damaged;
  if (log.note == NoteRead::read) {
    status.note_pak_num = log.change_note.pak_num;
    status.note_module = field_text(log.change_note.module_name);
    status.note_flow = log.change_note.flow == static_cast<char>(Flow::refix) ? "refix" : "first_fix";
  }
  return status;
}

bool unfinished(const Status& status) {
  // A merged work copy does not count, but a damaged note does, since note is set for any state
  // but none.
  return (status.work_copy && !status.work_copy_merged) || status.note || status.backout;
}

}  // namespace qrb::adm
