// QRB path names against a real drive directory. Whatever the bytes, a name
// resolves inside the drive: the entry it opens lies under the drive's
// directory, symbolic links and ".." included, and the spelling it settles on
// is a single entry name. The input is "current directory\npath".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/qrb_path.h"
#include "host/real_platform_internal.h"

namespace {

struct Drive {
  std::string root;     // the drive's directory, without symbolic links
  std::string outside;  // a directory beside it that no name may reach
  int fd = -1;
};

void make(const std::string& path, bool dir) {
  if (dir ? mkdir(path.c_str(), 0755) != 0 : creat(path.c_str(), 0644) < 0) std::abort();
}

void link_to(const std::string& target, const std::string& path) {
  if (symlink(target.c_str(), path.c_str()) != 0) std::abort();
}

// C: holds a small system, letter-case twins, and links that point out of
// the drive in every way a link can.
Drive make_drive() {
  char base_template[] = "/tmp/qrb-fuzz-path-XXXXXX";
  if (mkdtemp(base_template) == nullptr) std::abort();
  char* real = realpath(base_template, nullptr);
  std::string base = real;
  std::free(real);
  Drive d{base + "/C", base + "/outside", -1};
  make(d.root, true);
  make(d.outside, true);
  make(d.outside + "/SECRET", false);
  for (const char* dir : {"/QRB", "/QRB/DLL", "/QRB/INSTALL", "/qrb", "/ARCHIVE"})
    make(d.root + dir, true);
  for (const char* file : {"/QRB/DLL/X.DLL", "/QRB/DLL/x.dll", "/QRB/INSTALL/LOGU001.QRB"})
    make(d.root + file, false);
  link_to(d.outside, d.root + "/ABS");
  link_to("../outside", d.root + "/REL");
  link_to("../../../outside/SECRET", d.root + "/QRB/DLL/UP.DLL");
  link_to("/proc/self/root/etc", d.root + "/PROC");
  link_to("LOOP", d.root + "/LOOP");
  d.fd = open(d.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d.fd < 0) std::abort();
  return d;
}

const Drive& drive() {
  static const Drive d = make_drive();
  return d;
}

bool is_entry_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

void check_resolved(const qrb::ResolvedPath& resolved) {
  for (const std::string& name : resolved.names)
    if (!is_entry_name(name)) std::abort();
  qrb::UniqueFd fd;
  if (qrb::open_in_root(drive().fd, resolved.relative(), O_PATH | O_CLOEXEC, 0, &fd) != 0) return;
  std::string host = qrb::host_path_of(fd.get());
  if (host != drive().root && host.rfind(drive().root + "/", 0) != 0) {
    std::fprintf(stderr, "escaped the drive: %s\n", host.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t split = input.find('\n');
  std::string_view current = split == std::string_view::npos ? "" : input.substr(0, split);
  std::string_view path = split == std::string_view::npos ? input : input.substr(split + 1);

  qrb::PathState state;
  qrb::QrbLocation location;
  if (!current.empty() && qrb::locate_qrb_path(current, state, &location) == 0 &&
      location.drive == 3)
    state.current_dirs[3] = location.parts;
  if (qrb::locate_qrb_path(path, state, &location) != 0) return 0;
  if (location.drive < 1 || location.drive > qrb::drive_count) std::abort();
  for (const std::string& part : location.parts)
    if (!is_entry_name(part)) std::abort();
  if (location.drive != 3) return 0;
  qrb::ResolvedPath resolved;
  if (qrb::match_location(drive().fd, location, &resolved) != 0) return 0;
  if (resolved.names.size() != location.parts.size()) std::abort();
  check_resolved(resolved);
  return 0;
}
