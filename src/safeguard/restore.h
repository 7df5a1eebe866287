#pragma once

#include <string>

// Bringing a re-fixed module back to base level from its archived copy.
namespace qrb {

struct LogRecord;

// Copies the archived copy named by `oldest` (the module's first fix) over
// the module at the work record's pathname, after checking that it is there
// and at base level; asks for the ARCHIVE diskette named by `newest` when
// the copy lies on a removable medium. Returns when the base level is in
// place; every failure the user does not resolve ends the program.
void restore_base_module(const LogRecord& record, const LogRecord& oldest,
                         const LogRecord& newest, const std::string& target_drive,
                         const std::string& fix_path);

}  // namespace qrb
