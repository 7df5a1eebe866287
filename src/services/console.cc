#include "services/console.h"

#include <cstdarg>
#include <cstdio>

#include "host/platform.h"

namespace qrb {

// Nearly every message fits the stack buffer, so it is formatted once and
// handed over without a copy on the heap; a longer one is formatted again
// into a string of its size.
void say(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n >= 0 && static_cast<std::size_t>(n) < sizeof line) {
    platform().write_console(std::string_view(line, static_cast<std::size_t>(n)));
  } else if (n > 0) {
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<std::size_t>(n));
    platform().write_console(text);
  }
  va_end(again);
}

void hint_host_file(const std::string& path) {
  std::string host = platform().host_name(path);
  if (host.empty()) return;
  platform().write_hint(path + " is " + host + " on the host");
}

}  // namespace qrb
