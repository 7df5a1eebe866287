#pragma once

#include <string>

#include "safeguard/archive.h"

// Backing up the current level of modules fixed before into \BACKUP.
namespace qrb {

struct LogRecord;

// The first step of the re-fix flow: the diskette phase over the whole
// RefixList, or the fixed-disk preparation.
void backup_phase(const std::string& fix_path, const std::string& target_drive,
                  const std::string& archive_drive);

// Finds the module where its newest InstallLog record says (asking for the
// path when it is not there), copies it to \BACKUP and fills the record. The
// user may go on without a backup when the module cannot be opened or
// copied. The fixed-disk variant first skips a module at the new level.
void back_up_current_module(LogRecord* record, const LogRecord& newest,
                            const std::string& target_drive, const std::string& archive_drive,
                            Medium medium);

}  // namespace qrb
