/*
 * Moves a target's commit mark forward to a package and then deletes the saved copies that the log
 * records of the committed packages name. run_commit does the work under the lock of the install
 * directory: it refuses while anything is unfinished, then writes the mark, then deletes, so that
 * a rerun can pick up after an interruption. run_commit_command checks the package number, calls
 * run_commit, records the run in the history and prints the resulting Commit as JSON or text.
 */
#include "adm/adm_commit.h"

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>

#include "adm/adm_history.h"
#include "adm/adm_json.h"
#include "adm/adm_kept.h"
#include "adm/adm_target.h"
#include "codec/format.h"
#include "codec/installer_files.h"
#include "codec/kept_level.h"
#include "codec/letter_case.h"
#include "codec/log_record.h"
#include "codec/result_codes.h"
#include "host/platform.h"
#include "records/backout_work.h"
#include "records/commit_mark.h"
#include "services/drive_services.h"
#include "services/file_services.h"

namespace qrb::adm {
namespace {

// A copy that is already gone counts as deleted, which lets a rerun pass over what an earlier run
// removed.
bool is_not_found(int rc) {
  return rc == rc_file_not_found || rc == rc_path_not_found || rc == rc_open_failed;
}

}  // namespace

Commit run_commit(const std::string& drive_argument, std::int32_t pak_num) {
  const std::string drive = drive_argument.substr(0, 2);
  Commit c;
  c.pak_num = pak_num;
  auto refuse = [&](const std::string& why) {
    c.outcome = CommitResult::refused;
    c.reasons.push_back(why);
    return c;
  };
  // The lock lives until the function returns, so reading the log, moving the mark and deleting
  // the copies all happen under one hold.
  std::unique_ptr<Lock> lock;
  int rc = lock_install_directory(drive + "\\QRB\\INSTALL", &lock);
  if (rc == rc_lock_violation || rc == rc_sharing_violation)
    return refuse("another installation is running on " + drive);
  if (rc != rc_ok) return refuse(drive + "\\QRB\\INSTALL cannot be used (error " + std::to_string(rc) + ")");
  TargetLog log;
  if (!read_target_log(drive, &log)) {
    std::string message = log.problem;
    if (!message.empty() && message.back() == '\n') message.pop_back();
    return refuse(message);
  }
  // An interrupted back-out is finished by running it again and may still need the very copies
  // that a commit would delete, so it has to be finished first.
  if (std::string text = unfinished_backout_text(drive, log.backout); !text.empty())
    return refuse(text);
  // A work file that is already merged into the log does not block the commit; an unmerged one, or
  // any change note, does.
  if ((log.work_present && !log.work_merged) || log.note != NoteRead::none)
    return refuse("an installation on " + drive + " is unfinished: run it again first");
  std::vector<std::int32_t> paks = log_packages(log.log);
  if (std::find(paks.begin(), paks.end(), pak_num) == paks.end())
    return refuse("package " + std::to_string(pak_num) + " is not installed");
  const std::string mark_path = install_file(drive, commit_mark_name);
  std::int32_t mark = read_commit_mark(mark_path);
  if (mark < 0) return refuse(mark_path + " is damaged");

  // A commit never takes back an earlier one that reaches further.
  std::int32_t new_mark = is_committed(pak_num, mark, paks) ? mark : pak_num;
  // The mark must stand before the first deletion: in the other order an interruption could leave
  // a package that still counts as open to back-out but has lost its copies. When the mark already
  // reaches further, say 1003 with 1001 asked for, nothing is written, yet the deletions below
  // still run for everything up to 1003.
  if (new_mark != mark) {
    if (rc = write_commit_mark(mark_path, new_mark); rc != rc_ok) {
      c.outcome = CommitResult::failed;
      c.reasons.push_back("cannot write " + mark_path + " (error " + std::to_string(rc) + ")");
      return c;
    }
  }
  for (std::int32_t p : paks)
    if (is_committed(p, new_mark, paks) && std::find(c.committed.begin(), c.committed.end(), p) == c.committed.end())
      c.committed.push_back(p);

  // From here on the mark stands: what fails is finished by a rerun.
  auto remove = [&](const std::string& path) {
    // A failed deletion does not stop the loop: its reason is collected and the remaining copies
    // are still tried.
    int drc = delete_file(path);
    if (drc == rc_ok) c.deleted.push_back(path);
    else if (!is_not_found(drc))
      c.reasons.push_back("cannot delete " + path + " (error " + std::to_string(drc) + ")");
  };
  for (std::size_t i = 0; i < log.log.size(); ++i) {
    const LogRecord& r = log.log[i];
    std::string backup = field_text(r.backup_path);
    if (backup.empty() || !is_committed(r.pak_num, new_mark, paks)) continue;
    // The backup in \BACKUP serves the newest re-fix of its module alone.
    bool newest = true;
    // A later record of the same module, committed or not, keeps the backup. With X.DLL re-fixed
    // by 1001 and then by 1002, committing 1001 removes only the kept level of 1001, and the
    // backup stays for the back-out of 1002.
    for (std::size_t k = i + 1; k < log.log.size(); ++k)
      newest = newest && !equal_folded(field_text(log.log[k].module_name), field_text(r.module_name));
    if (is_fixed_drive_of(backup) == 0) {
      std::string volume = field_text(r.archive_volume);
      c.on_diskettes.push_back(backup + (volume.empty() ? "" : " on the diskette " + volume));
      continue;
    }
    // The path of the kept level depends on the package number, so it can go even when a later
    // package changed the module again.
    remove(kept_level_path(backup, r.pak_num));
    if (newest) remove(backup);
  }
  // Every refusal has returned by now, so a reason here can only be a copy that could not be
  // deleted.
  c.outcome = c.reasons.empty() ? CommitResult::done : CommitResult::failed;
  return c;
}

int run_commit_command(const std::vector<std::string>& words, bool json, std::ostream& out,
                       std::ostream& err) {
  const std::string& number = words[2];
  // The length test has to come before std::stoull: ten digits fit its 64 bits, while a longer
  // word could make it throw. 2147483647 is accepted and 2147483648 is rejected, which keeps the
  // number within std::int32_t.
  if (number.empty() || number.size() > 10 || number.find_first_not_of("0123456789") != std::string::npos ||
      std::stoull(number) > 0x7fffffffULL) {
    err << "qrbadm: " << number << " is no package number\nTry 'qrbadm --help'.\n";
    return 2;
  }
  Commit c = run_commit(words[1], static_cast<std::int32_t>(std::stol(number)));
  // A refused commit changed nothing: the history keeps the others.
  if (c.outcome != CommitResult::refused)
    record_in_history(words[1], "commit", c.pak_num, commit_result_word(c.outcome), {});
  int status = c.outcome == CommitResult::done ? 0 : 1;
  if (json) {
    out << json_document(Json{{"outcome", commit_result_word(c.outcome)},
                              {"package", c.pak_num},
                              {"reasons", c.reasons},
                              {"committed", c.committed},
                              {"deleted", c.deleted},
                              {"on_diskettes", c.on_diskettes}});
    return status;
  }
  const std::string drive = words[1].substr(0, 2);
  if (c.outcome == CommitResult::refused) {
    out << "Package " << c.pak_num << " is not committed; nothing was changed:\n";
    for (const std::string& why : c.reasons) out << "  " << printable(why) << "\n";
    return status;
  }
  std::string list;
  for (std::int32_t p : c.committed) list += (list.empty() ? "" : ", ") + std::to_string(p);
  out << "Packages committed on " << drive << " " << list << "; they can no longer be backed out.\n";
  for (const std::string& path : c.deleted) out << "  deleted " << printable(path) << "\n";
  for (const std::string& copy : c.on_diskettes)
    out << "  no longer needed: " << printable(copy) << "\n";
  if (c.outcome == CommitResult::failed) {
    for (const std::string& why : c.reasons) out << "  " << printable(why) << "\n";
    out << "Run the same command again to finish it.\n";
  }
  return status;
}

const char* commit_result_word(CommitResult result) {
  switch (result) {
    case CommitResult::done:
      return "done";
    case CommitResult::refused:
      return "refused";
    case CommitResult::failed:
      return "failed";
  }
  // Reached only by a value outside the enumeration; leaving out a default case lets a compiler
  // warn when a new result has no word.
  return "failed";
}

}  // namespace qrb::adm
