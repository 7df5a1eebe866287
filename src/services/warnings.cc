#include "services/warnings.h"

#include "codec/result_codes.h"
#include "services/console.h"

namespace qrb {

void say_warning_banner(int blanks) {
  say("%s**WARNING**\n", std::string(static_cast<std::size_t>(blanks), ' ').c_str());
}

// The copy messages were written for a drive that failed or a path that is
// missing; a full disk or a copy onto itself would be misread from them.
void say_copy_failure_cause(int rc, const std::string& from, const std::string& to) {
  if (rc == rc_disk_full)
    say("There is no space left on drive %s.\n", printable(to.substr(0, 2)).c_str());
  else if (rc == rc_file_exists)
    say("%s and %s are the same file.\n", printable(to).c_str(), printable(from).c_str());
}

void say_open_failure_cause(int rc, const std::string& path) {
  if (rc == rc_access_denied)
    say("%s is not a regular file, or this user may not read it.\n", printable(path).c_str());
}

}  // namespace qrb
