#pragma once

#include <string>

// Lines that the safeguard copies and the patch steps print alike: the
// warning banner, and the cause behind a failed copy or open.
namespace qrb {

// Prints a warning banner: `blanks` blanks, "**WARNING**" and a newline.
void say_warning_banner(int blanks);

// Before a copy's failure message, one line naming the cause where the
// result code `rc` of copy_file(from, to) tells it: no space left on the
// target's drive, or a target that is the source itself. Nothing otherwise.
void say_copy_failure_cause(int rc, const std::string& from, const std::string& to);
// The same line as text, for a judge's finding; empty where none is said.
std::string copy_failure_cause_text(int rc, const std::string& from, const std::string& to);

// Before the message that a module cannot be opened, one line naming the
// cause where open_test's result `rc` tells more than the message: 5 for a
// directory, FIFO or device under the module's name (or a file this user
// may not read), which the message would call a file in use.
void say_open_failure_cause(int rc, const std::string& path);
std::string open_failure_cause_text(int rc, const std::string& path);

}  // namespace qrb
