#include "services/warnings.h"

#include "codec/format.h"
#include "codec/result_codes.h"
#include "services/console.h"

namespace qrb {

void say_warning_banner(int blanks) {
  say("%s**WARNING**\n", std::string(static_cast<std::size_t>(blanks), ' ').c_str());
}

// The copy messages were written for a drive that failed or a path that is
// missing; a full disk or a copy onto itself would be misread from them.
std::string copy_failure_cause(int rc, const std::string& from, const std::string& to) {
  if (rc == rc_disk_full)
    return strf("There is no space left on drive %s.\n", printable(to.substr(0, 2)).c_str());
  if (rc == rc_file_exists)
    return strf("%s and %s are the same file.\n", printable(to).c_str(), printable(from).c_str());
  return "";
}

void say_copy_failure_cause(int rc, const std::string& from, const std::string& to) {
  if (std::string cause = copy_failure_cause(rc, from, to); !cause.empty()) say("%s", cause.c_str());
}

std::string open_failure_cause(int rc, const std::string& path) {
  if (rc == rc_access_denied)
    return strf("%s is not a regular file, or this user may not read it.\n", printable(path).c_str());
  return "";
}

void say_open_failure_cause(int rc, const std::string& path) {
  if (std::string cause = open_failure_cause(rc, path); !cause.empty()) say("%s", cause.c_str());
}

}  // namespace qrb
