#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "safeguard/change_note.h"

// What an install of a package would do, found with the installer's own
// analysis and without changing anything on any drive.
namespace qrb::adm {

// A condition that would stop the install or make it ask a question.
struct Condition {
  std::string code;  // e.g. "module_missing", see doc/qrbadm.md
  bool asks = false;  // true: a question; false: the run ends
  std::string text;  // one line for a person, without newline
};

struct ModulePlan {
  std::string name;
  std::string path;           // the module on the target, a QRB path
  Flow flow = Flow::first_fix;  // its flow in the installer
  bool already_patched = false;  // left by an interrupted run at the new level
  bool patch = false;         // patched; otherwise replaced whole
  std::int64_t size = -1;     // its size now, -1 when it cannot be read
  std::uint32_t base_size = 0;  // the package's base size of it
  std::vector<Condition> conditions;
};

// ready: the install would finish without a question; asks: it would ask
// at least one; stops: it would end before finishing; refused: the package
// cannot be installed on this target at all.
enum class PlanVerdict { ready, asks, stops, refused };

// Its word in the JSON and the documentation: "ready", "asks", ...
const char* verdict_word(PlanVerdict verdict);

// A flow's word in the JSON and the documentation: "first_fix" or "refix".
const char* flow_word(Flow flow);

struct Plan {
  PlanVerdict verdict = PlanVerdict::ready;
  std::int32_t pak_num = 0;
  std::int32_t refused_by = 0;  // the installed package that refuses it
  bool installed = false;       // refused because the log shows it installed
  std::string reason;           // why it is refused, one line
  std::vector<ModulePlan> modules;
  std::vector<Condition> conditions;  // of the whole run
  bool archive_fixed = true;
  std::uint64_t archive_needed = 0;  // fixed disk: bytes needed, the 1024 spare included
  std::uint64_t archive_free = 0;
  // Removable archive: the room of an empty diskette, taken for that of
  // every diskette, the diskettes the copies need, and the modules that no
  // such diskette holds. Where the table gives no capacity and the drive
  // holds no medium, nothing tells the room: the diskettes are not counted.
  bool diskette_room_known = true;
  std::uint64_t diskette_room = 0;
  std::uint32_t diskettes = 0;
  std::vector<std::string> too_big;
};

// Plans the install of the package in `fix_path` on `target` with its
// safeguard copies on `archive`, the installer's three arguments.
Plan make_plan(const std::string& fix_path, const std::string& target, const std::string& archive);

// 0 for a ready plan, 1 otherwise.
int plan_status(const Plan& plan);

}  // namespace qrb::adm
