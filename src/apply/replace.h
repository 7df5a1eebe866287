#pragma once

#include <string>

#include "apply/patch.h"

// Replacing a module whole with the copy on the fix package.
namespace qrb {

struct LogRecord;

// Returns when the new module is in place; every failure ends the program.
void replace_module(const LogRecord& record, const std::string& fix_path,
                    const std::string& target_drive, Form form);

}  // namespace qrb
