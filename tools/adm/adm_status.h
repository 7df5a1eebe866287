#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "adm/adm_target.h"

// What a target's installation log says: the packages in order with their
// modules, the newest level of every module, and an installation that was
// not finished.
namespace qrb::adm {

struct ModuleRecord {
  std::string name;
  std::string pathname;
  std::string flow;        // "first_fix" (archive copy) or "refix" (backup copy)
  bool patch = false;
  std::string copy;        // the safeguard copy's path, "" when none was made
  std::string volume;      // the diskette's volume name, "" on a fixed disk
  std::uint32_t base_size = 0;
};

struct PackageRecords {
  std::int32_t pak_num = 0;
  std::vector<ModuleRecord> modules;
  bool committed = false;  // qrbadm commit: it can no longer be backed out
};

struct NewestLevel {
  std::string name;
  std::int32_t pak_num = 0;
};

struct Status {
  std::string drive;
  std::string problem;  // the installer's words for a log it cannot use
  std::vector<PackageRecords> packages;
  std::vector<NewestLevel> newest;
  // An unfinished installation: the work copy's records, and a change note.
  bool work_copy = false;
  bool work_copy_merged = false;
  std::vector<PackageRecords> work_packages;
  bool note = false;
  bool note_damaged = false;
  std::int32_t note_pak_num = 0;
  std::string note_module;
  std::string note_flow;
  // A back-out's work file LOGU001.BOT: the back-out stopped half way.
  bool backout = false;
  bool backout_damaged = false;
  std::int32_t backout_pak_num = 0;
  std::string backout_text;  // what finishes it
};

// An installation or a back-out that has not finished: what monitoring must
// not pass for a clean system.
bool unfinished(const Status& status);

ModuleRecord module_record(const LogRecord& record);
// The records grouped by package, in the order of each package's first record.
std::vector<PackageRecords> group_by_package(const std::vector<LogRecord>& records);

Status read_status(const std::string& drive);

}  // namespace qrb::adm
