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
std::string copy_failure_cause_text(int rc, const std::string& from, const std::string& to) {
  if (rc == rc_disk_full)
    return strf("There is no space left on drive %s.\n", printable(to.substr(0, 2)).c_str());
  if (rc == rc_file_exists)
    return strf("%s and %s are the same file.\n", printable(to).c_str(), printable(from).c_str());
  return std::string();
}

void say_copy_failure_cause(int rc, const std::string& from, const std::string& to) {
  say("%s", copy_failure_cause_text(rc, from, to).c_str());
}

std::string open_failure_cause_text(int rc, const std::string& path) {
  if (rc == rc_access_denied)
    return strf("%s is not a regular file, or this user may not read it.\n",
                printable(path).c_str());
  return std::string();
}

void say_open_failure_cause(int rc, const std::string& path) {
  say("%s", open_failure_cause_text(rc, path).c_str());
}

}  // namespace qrb
