#pragma once

#include <optional>
#include <string>
#include <vector>

#include "codec/change_note_format.h"
#include "codec/log_record.h"
#include "records/tables.h"

// One installation run as the phases and loops see it: the three drive
// arguments as typed, the installation's tables, and what the run has
// learned on the way. The run sequence makes it once and hands it down;
// nothing rebuilds it from loose arguments, and nothing of it outlives the
// run.
namespace qrb {

// What the run learns of the manifest's modules before the flows: the two
// work lists (FirstFixList and RefixList, at most 50 records together, in
// manifest order), and which manifest entries an interrupted run brought to
// the new level already.
struct WorkLists {
  std::vector<LogRecord> first_fix;
  std::vector<LogRecord> refix;
  std::vector<bool> at_new_level;  // one flag per manifest entry
};

// A change note found at the start of the run, judged to be this
// package's with its change not recorded yet, with its level file when it
// has one.
struct InterruptedChange {
  ChangeNote note{};
  std::optional<LevelFile> levels;
};

// The change notes of one run: the note found at its start, as found (the
// notes this run writes name modules whose turn has come, after their
// safeguard step consulted this one), and the note this run put in place,
// while it stands, so that an end of the run that leaves its module as it
// was takes it away.
struct ChangeNotes {
  struct Standing {
    std::string target_drive;
    std::string module;  // the module's path
    ChangeNote note{};
    std::optional<LevelFile> levels;
  };
  std::optional<InterruptedChange> interrupted;
  std::optional<Standing> standing;
};

struct Run {
  std::string fix_path;       // the fix package: a drive or a directory
  std::string target_drive;   // the system being fixed
  std::string archive_drive;  // where the safeguard copies go
  // Learned before the flows: whether the archive drive is a fixed disk
  // (all copies in one place) or takes diskettes (asked for one at a time).
  bool archive_is_fixed = false;
  // While a diskette phase runs: an ARCHIVE/BACKUP diskette that the phase
  // prepared is in the drive. Each phase starts with none.
  bool archive_diskette_ready = false;
  // The manifest, the log and the work copy, as read before the first
  // change (and the work copy as the run adds to it).
  Installation tables{};
  WorkLists work{};
  ChangeNotes notes{};
};

// The InstallLog records of a module fixed before, by role, so that the
// two cannot change places on the way down.
struct ModuleHistory {
  const LogRecord& oldest;  // its first fix, which names its archived base
  const LogRecord& newest;  // its latest fix, whose level is installed now
};

}  // namespace qrb
