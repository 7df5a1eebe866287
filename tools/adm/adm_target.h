#pragma once

#include <string>
#include <vector>

#include "codec/log_record.h"
#include "records/backout_work.h"
#include "safeguard/change_note.h"

// What a target's \QRB\INSTALL holds, read without changing anything: the
// installation log, a work copy left by an interrupted run, and a change
// note. The administration program judges every question from this.
namespace qrb::adm {

struct TargetLog {
  bool log_present = false;
  std::vector<LogRecord> log;   // LOGU001.QRB, every record in file order
  bool work_present = false;
  std::vector<LogRecord> work;  // LOGU001.BAK
  // A work copy whose records all stand in the log already: what an update
  // interrupted after replacing the log leaves; the next run deletes it.
  bool work_merged = false;
  NoteRead note = NoteRead::none;
  int note_rc = 0;  // the result code of a note that could not be read
  ChangeNote change_note{};
  // The work file of a back-out, LOGU001.BOT: read before the log, so that
  // an interrupted back-out is known even where the log cannot be used.
  BackoutWork backout;
  // Set when the log or the work copy cannot be used: the installer's own
  // words for it, one line with its newline.
  std::string problem;
};

// Reads the log, work copy and change note of `drive` ("C:"). False, with
// problem set, when a log file is there but damaged or unreadable.
bool read_target_log(const std::string& drive, TargetLog* target);

// The words every subcommand gives an interrupted back-out, with the
// command that finishes it: "an interrupted back-out of package 1005 left
// C:\QRB\INSTALL\LOGU001.BOT: finish it first with qrbadm backout C:
// 1005" (PAKNUM for a work file that cannot be read). Empty when none.
std::string unfinished_backout_text(const std::string& drive, const BackoutWork& work);

// "C:\QRB\INSTALL\<name>".
std::string install_file(const std::string& drive, const std::string& name);

}  // namespace qrb::adm
