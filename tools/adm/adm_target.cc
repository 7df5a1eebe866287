/*
 * Reads the state files in a drive's \QRB\INSTALL into one TargetLog. read_target_log takes the
 * back-out work file first, then the log, the work copy and the change note, and stops at the
 * first log file that cannot be used, so the fields of files later in that order keep their
 * defaults. A damaged change note does not make it fail; callers find that in the note field.
 */
#include "adm/adm_target.h"

#include <memory>

#include "codec/installer_files.h"
#include "records/install_log.h"
#include "host/platform.h"
#include "codec/result_codes.h"
#include "services/text_stream.h"

namespace qrb::adm {
namespace {

// False when the file is not there at all (or \QRB\INSTALL is missing);
// true with the records, or with *problem set, when it is. A work copy is
// held to the installer's stricter reading of it.
bool read_log(const std::string& path, std::vector<LogRecord>* records, std::string* problem,
              bool work_copy = false) {
  std::unique_ptr<TextReader> stream;
  int rc = open_text_read(path, &stream);
  if (rc != rc_ok) {
    // Starts as true, so that only a lookup that succeeds and finds no entry counts as absent; a
    // name that is there but does not open is reported as a problem.
    bool named = true;
    if (rc == rc_path_not_found) return false;
    if (rc == rc_file_not_found && platform().has_entry(path, &named) == rc_ok && !named)
      return false;
    *problem = unreadable_log_message(path, rc);
    return true;
  }
  if (work_copy) {
    *problem = read_work_copy(stream.get(), path, records);
    return true;
  }
  std::uint32_t count = 0;
  // The stream's own failure is tested before the verdict on the records, because a read error can
  // cut the records short and look like damage.
  LogRead read = read_log_records(stream.get(), records, &count);
  if (stream->failed())
    *problem = unreadable_log_message(path, stream->result());
  else if (read == LogRead::damaged)
    *problem = damaged_log_message(path, records->size(), count);
  else if (read == LogRead::overlong)
    *problem = overlong_log_message(path, count);
  // True means present, not usable: the caller has to look at the problem text as well.
  return true;
}

}  // namespace

std::string unfinished_backout_text(const std::string& drive, const BackoutWork& work) {
  if (work.state == BackoutWorkRead::none) return "";
  const std::string d = drive.substr(0, 2);
  const std::string path = install_file(d, backout_work_name);
  if (work.state == BackoutWorkRead::damaged)
    return "an interrupted back-out left " + path + ": finish it first with qrbadm backout " + d +
           " PAKNUM";
  const std::string n = std::to_string(work.pak_num);
  return "an interrupted back-out of package " + n + " left " + path +
         ": finish it first with qrbadm backout " + d + " " + n;
}

// Only the first two characters of the drive count, so C: and C:\DATA give the same path.
std::string install_file(const std::string& drive, const std::string& name) {
  return installer_file_path(drive.substr(0, 2), name);
}

bool read_target_log(const std::string& drive, TargetLog* target) {
  *target = TargetLog{};
  target->backout = read_backout_work(install_file(drive, backout_work_name));
  target->log_present = read_log(install_file(drive, log_name), &target->log,
                                 &target->problem);
  if (!target->problem.empty()) return false;
  target->work_present = read_log(install_file(drive, work_copy_name), &target->work,
                                  &target->problem, true);
  if (!target->problem.empty()) return false;
  target->work_merged = target->work_present && log_copy_already_merged(target->log, target->work);
  target->note = read_change_note(install_file(drive, change_note_name), &target->change_note,
                                  &target->note_rc);
  return true;
}

}  // namespace qrb::adm
