#pragma once

#include <string>

#include "codec/log_record.h"

// One installation run as the phases and loops see it: the three drive
// arguments as typed, and what the run has learned about them on the way.
// The run sequence makes it once and hands it down; nothing rebuilds it
// from loose arguments.
namespace qrb {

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
};

// The InstallLog records of a module fixed before, by role, so that the
// two cannot change places on the way down.
struct ModuleHistory {
  const LogRecord& oldest;  // its first fix, which names its archived base
  const LogRecord& newest;  // its latest fix, whose level is installed now
};

}  // namespace qrb
