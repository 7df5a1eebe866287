/*
 * Gathers the identity of the running process from the kernel, /etc/passwd and the clock, and
 * hands single lines to syslog; the functions stand alone, and just run_id keeps a value between
 * calls.
 */
#include "host/run_identity.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>

namespace qrb {

std::string utc_now() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  char text[32];
  if (gmtime_r(&now, &parts) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0)
    return "1970-01-01T00:00:00Z";
  return text;
}

// Read from /etc/passwd itself: the installer is linked statically, where
// the name service of the C library would load shared libraries.
std::string user_name() {
  uid_t uid = getuid();
  std::ifstream passwd("/etc/passwd");
  std::string line;
  while (std::getline(passwd, line)) {
    std::size_t first = line.find(':');
    std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    std::size_t third = second == std::string::npos ? second : line.find(':', second + 1);
    // Skips a line without three colons or with an empty name. In "ann:x:1000:" the colons are at
    // 3, 5 and 10, so the text compared with the uid is "1000".
    if (third == std::string::npos || first == 0) continue;
    if (line.substr(second + 1, third - second - 1) == std::to_string(uid))
      return line.substr(0, first);
  }
  return std::to_string(uid);
}

std::string program_name() { return program_invocation_short_name; }

std::string run_id() {
  // Built on the first call and kept, so the name stays the same as the clock moves on.
  static const std::string id =
      std::to_string(getpid()) + "." + std::to_string(static_cast<long long>(std::time(nullptr)));
  return id;
}

void log_to_system(const std::string& line) {
  openlog(program_invocation_short_name, LOG_PID, LOG_USER);
  syslog(LOG_NOTICE, "%s", line.c_str());
  closelog();
}

}  // namespace qrb
