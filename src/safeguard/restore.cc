#include "safeguard/restore.h"

#include "codec/format.h"
#include "codec/log_record.h"
#include "codec/result_codes.h"
#include "host/platform.h"
#include "records/run.h"
#include "safeguard/change_note.h"
#include "safeguard/diskette.h"
#include "safeguard/unrecorded_change.h"
#include "services/console.h"
#include "services/drive_services.h"
#include "services/file_services.h"
#include "services/prompts.h"
#include "services/warnings.h"

namespace qrb {

namespace {

// What is wrong with the archived copy when it cannot be restored yet.
enum class CopyProblem { none, wrong_size, missing, unreadable, size_unknown };

struct ArchivedCopy {
  std::string path;
  std::string module_name;
  std::uint32_t base_size;
  bool on_diskette;
};

// The archived copy is only read, and another run restoring from the same
// archive drive may be reading it too: a test for reading, not for
// exclusive use.
CopyProblem check_archived_copy(const ArchivedCopy& copy) {
  int rc = read_test(copy.path);
  if (is_not_found(rc))
    return CopyProblem::missing;
  if (rc != rc_ok) return CopyProblem::unreadable;
  // A base_size of 0 gives no size to hold the copy to: any copy is taken.
  if (copy.base_size == 0) return CopyProblem::none;
  std::int64_t size = 0;
  if (file_size(copy.path, &size) != 0) return CopyProblem::size_unknown;
  return size == static_cast<std::int64_t>(copy.base_size) ? CopyProblem::none
                                                           : CopyProblem::wrong_size;
}

std::string banner(int blanks) {
  return std::string(static_cast<std::size_t>(blanks), ' ') + "**WARNING**\n";
}

std::string problem_text(const ArchivedCopy& copy, CopyProblem problem) {
  if (problem == CopyProblem::wrong_size)
    return banner(copy.on_diskette ? 21 : 26) +
           strf("File at, %s, is not QRB 2.1 GA level of %s\n", printable(copy.path).c_str(),
                printable(copy.module_name).c_str());
  return banner(21) +
         strf(problem == CopyProblem::missing
                  ? "Archived base QRB 2.1 module, %s, does not exist.\n"
                  : "Archived base QRB 2.1 module, %s, could not be opened.\n",
              printable(copy.path).c_str()) +
         "Cannot install fix.\n";
}

Ending say_problem(const ArchivedCopy& copy, CopyProblem problem) {
  if (problem == CopyProblem::size_unknown)
    return Ending::with(strf("Could not get file size of %s. Program ended. \n",
                             printable(copy.path).c_str()));
  say("%s", problem_text(copy, problem).c_str());
  return Ending();
}

// What the user can do about it: insert the right diskette, or copy a
// base-level file to the archive path from another session.
std::string remedy(const ArchivedCopy& copy) {
  std::string shown_name = printable(copy.module_name), shown_path = printable(copy.path);
  const char* name = shown_name.c_str();
  const char* path = shown_path.c_str();
  if (copy.on_diskette)
    return strf("Insert diskette that contains the GA level of %s at %s.\n", name, path) +
           "Enter Q to end program, or any other key to continue.\n";
  return strf("Copy the QRB 2.1 GA level file, %s, to %s.\n", name, path) +
         "If you can open another QRB session, perform the copy, then return to\n"
         "this session and enter any key except Q to continue. Enter Q to end program.\n";
}

Finding archive_diskette_request(const ArchivedCopy& copy, const LogRecord& newest) {
  std::string drive = copy.path.substr(0, 2);
  return Finding{
      "archive_diskette", true,
      strf("Please place ARCHIVE diskette for, %s, in drive %s.\n",
           printable(copy.module_name).c_str(), printable(drive).c_str()) +
          strf("This should have volume name, %s. Press any key when ready.\n",
               printable(field_text(newest.archive_volume)).c_str()),
      {}};
}

ArchivedCopy archived_copy_of(const LogRecord& record, const ModuleHistory& history) {
  ArchivedCopy copy{field_text(history.oldest.archive_path), field_text(record.module_name),
                    record.base_size, false};
  // The copy lies where the first fix put it, whatever archive drive this
  // run was given.
  copy.on_diskette = is_fixed_drive_of(copy.path) == 0;
  return copy;
}

}  // namespace

namespace {

Finding restore_failure(const std::string& copy_path) {
  return stop_finding("restore_target_missing",
                      strf("Could not restore base QRB 2.1 file, %s, to your system.\n",
                           printable(copy_path).c_str()) +
                          "Program ended.\n");
}

}  // namespace

std::optional<Finding> judge_archive_diskette(const LogRecord& record,
                                              const ModuleHistory& history) {
  ArchivedCopy copy = archived_copy_of(record, history);
  if (!copy.on_diskette) return std::nullopt;
  return archive_diskette_request(copy, history.newest);
}

std::optional<Finding> judge_archived_copy(const LogRecord& record, const ModuleHistory& history) {
  ArchivedCopy copy = archived_copy_of(record, history);
  CopyProblem problem = check_archived_copy(copy);
  switch (problem) {
    case CopyProblem::none: return std::nullopt;
    case CopyProblem::size_unknown:
      return stop_finding("archived_copy_unreadable",
                          strf("Could not get file size of %s. Program ended. \n",
                               printable(copy.path).c_str()));
    case CopyProblem::missing:
    case CopyProblem::unreadable:
    case CopyProblem::wrong_size: break;
  }
  const char* code = problem == CopyProblem::missing      ? "archived_copy_missing"
                     : problem == CopyProblem::unreadable ? "archived_copy_unreadable"
                                                          : "archived_copy_not_base";
  return Finding{code, true, problem_text(copy, problem) + remedy(copy), std::string()};
}

std::optional<Finding> judge_restore_target(const LogRecord& record, const ModuleHistory& history,
                                            const std::string& target_drive) {
  bool named = false;
  if (platform().has_entry(module_path(target_drive, record), &named) != rc_path_not_found)
    return std::nullopt;
  return restore_failure(field_text(history.oldest.archive_path));
}

Ending restore_base_module(const LogRecord& record, const ModuleHistory& history, const Run& run,
                           ChangeNotes* notes) {
  const std::string& target_drive = run.target_drive;
  const std::string& fix_path = run.fix_path;
  ArchivedCopy copy = archived_copy_of(record, history);
  // A device query of the copy's drive that fails ends the run here.
  bool copy_fixed = true;
  if (Ending ending = drive_kind(copy.path, &copy_fixed); ending.ends()) return ending;
  if (std::optional<Finding> request = judge_archive_diskette(record, history)) {
    say("%s", request->lines.c_str());
    wait_for_key(true);
  }
  // ask_quit ends the run on Q, and also at the end of input, so this loop
  // cannot ask without end.
  for (CopyProblem problem = check_archived_copy(copy); problem != CopyProblem::none;
       problem = check_archived_copy(copy)) {
    if (Ending ending = say_problem(copy, problem); ending.ends()) return ending;
    if (Ending ending = ask_quit(remedy(copy)); ending.ends()) return ending;
  }
  std::string module = module_path(target_drive, record);
  if (Ending ending = end_on(judge_restore_target(record, history, target_drive)); ending.ends())
    return ending;
  if (Ending ending = note_change(record, target_drive, Flow::refix, notes); ending.ends()) return ending;
  if (int rc = copy_file(copy.path, module); rc != rc_ok)
    return Ending::with(copy_failure_cause_text(rc, copy.path, module))
        .then(restore_failure(copy.path).lines);
  if (!copy.on_diskette) return Ending();
  bool fix_fixed = true;
  if (Ending ending = drive_kind(fix_path, &fix_fixed); ending.ends() || fix_fixed) return ending;
  return return_fix_diskette(fix_path);
}

namespace {

// A copy on a diskette is taken only from a diskette of its recorded volume
// name: another diskette in the drive may hold a file of that path that is
// another module's or another system's.
bool copy_at_hand(const std::string& copy, const std::string& volume) {
  if (is_fixed_drive_of(copy) != 0) return true;
  std::string label;
  return !volume.empty() && volume_label(copy.substr(0, 2), &label) == rc_ok && label == volume;
}

}  // namespace

void put_back_level_before(const LogRecord& record, const std::string& module, bool first_fix) {
  std::string copy = field_text(first_fix ? record.archive_path : record.backup_path);
  if (copy.empty() || !copy_at_hand(copy, field_text(record.archive_volume))) return;
  std::int64_t size = 0;
  if (read_test(copy) != rc_ok || file_size(copy, &size) != 0) return;
  if (first_fix && record.base_size != 0 && size != static_cast<std::int64_t>(record.base_size))
    return;
  if (int rc = copy_file(copy, module); rc != rc_ok) {
    say_copy_failure_cause(rc, copy, module);
    say("%s could not be brought back to its level before from %s.\n", printable(module).c_str(),
        printable(copy).c_str());
    return;
  }
  say("%s is back at its level before, from %s.\n", printable(module).c_str(),
      printable(copy).c_str());
}

}  // namespace qrb
