#pragma once

#include <string>

// Patching a module with the patch tool on the fix package, its extended
// attributes saved before and restored after with the attribute tool.
namespace qrb {

struct LogRecord;

// The two flows apply a fix with the same steps and their own messages.
enum class Form { first_fix, refix };

// Returns when the module is at the new level; every failure ends the
// program. Leaves the target drive current, with the module's directory as
// its current directory. The copy of the patch file and the attribute hold
// file TEMPEA.EAS stay in that directory.
void patch_module(const LogRecord& record, const std::string& fix_path,
                  const std::string& target_drive, Form form);

// Prints `text` with its "%s", if it has one, replaced by `value`. The
// message tables of the two forms are printed through it.
void say_filled(const char* text, const std::string& value);

}  // namespace qrb
