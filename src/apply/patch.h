#pragma once

#include <string>

// Patching a module with the patch tool on the fix package, its extended
// attributes saved before and restored after with the attribute tool.
namespace qrb {

struct LogRecord;

enum class Form { first_fix, refix };

// Returns when the module is at the new level; every failure ends the
// program. Leaves the target drive current, with the module's directory as
// its current directory.
void patch_module(const LogRecord& record, const std::string& fix_path,
                  const std::string& target_drive, Form form);

}  // namespace qrb
