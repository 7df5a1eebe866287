#include "host/platform.h"

#include <cstdlib>

#include "host/real_platform.h"

namespace qrb {
namespace {

Platform* installed_platform = nullptr;

void flush_host_console_at_exit() { host_platform().flush_console(); }

}  // namespace

// Made once and never destroyed: code that runs while the process exits may
// still print, and what it printed is written out by the handler at exit.
RealPlatform& host_platform() {
  static RealPlatform* host = [] {
    auto* made = new RealPlatform();
    std::atexit(flush_host_console_at_exit);
    return made;
  }();
  return *host;
}

Platform& platform() { return installed_platform ? *installed_platform : host_platform(); }

void set_platform(Platform* p) { installed_platform = p; }

int read_volume_label(int drive, std::string* label) {
  return host_platform().read_volume_label(drive, label);
}

}  // namespace qrb
