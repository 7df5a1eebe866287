#pragma once

#include <optional>
#include <string>

#include "apply/patch.h"
#include "records/finding.h"

// Replacing a module whole with the copy on the fix package.
namespace qrb {

struct LogRecord;

// Goes on when the new module is in place; every failure ends the run.
Ending replace_module(const LogRecord& record, const std::string& fix_path,
                      const std::string& target_drive, Form form, ChangeNotes* notes);

// What stops the replacement at its source on the package: the module
// `fix_path`\<name> missing, not ready or not readable, in the lines of `form`.
std::optional<Finding> judge_replace_source(const LogRecord& record, const std::string& fix_path,
                                            Form form);

// What stops the replacement before the copy: the work record's directory
// on `target_drive` does not exist (a re-fix names the package's, which
// may not be where the last fix found the module).
std::optional<Finding> judge_replace_target(const LogRecord& record,
                                            const std::string& target_drive, Form form);

}  // namespace qrb
