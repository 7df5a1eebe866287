#pragma once

#include <optional>
#include <string>

#include "records/finding.h"
#include "records/run.h"
#include "services/ending.h"

// Patching a module with the patch tool on the fix package, its extended
// attributes saved before and restored after with the attribute tool.
namespace qrb {

struct Installation;
struct LogRecord;

// The two flows apply a fix with the same steps and their own messages.
enum class Form { first_fix, refix };

// Goes on when the module is at the new level; every failure ends the run.
// Leaves the target drive current, with the module's directory as
// its current directory. The copy of the patch file and the attribute hold
// file TEMPEA.EAS stay in that directory.
// A first fix puts its change note in place in `notes` just before the
// patch tool runs.
Ending patch_module(const Installation& tables, const LogRecord& record,
                    const std::string& fix_path, const std::string& target_drive, Form form,
                    ChangeNotes* notes);

// What stops patch_module at the patch file on the package: missing or not
// ready in both forms, any other open failure in the first-fix form only
// (the re-fix form leaves the verdict to the copy).
std::optional<Finding> judge_patch_source(const LogRecord& record, const std::string& fix_path,
                                          const std::string& target_drive, Form form);
// What stops it at the patch tool: no PATCH.EXE in `fix_path`.
std::optional<Finding> judge_patch_tool(const std::string& fix_path);

// What the patch step asks where the attribute tool \QRB\ATRKIT.EXE is not
// on `target_drive`: whether to go on and lose the module's extended
// attributes. The lines are the question.
std::optional<Finding> judge_attribute_tool(const LogRecord& record,
                                            const std::string& target_drive, Form form);

// `text` with its "%s", if it has one, replaced by `value` as it is shown.
std::string filled(const char* text, const std::string& value);

// Prints `text` with its "%s", if it has one, replaced by `value`. The
// message tables of the two forms are printed through it.
void say_filled(const char* text, const std::string& value);

}  // namespace qrb
