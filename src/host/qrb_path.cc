#include "host/qrb_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "codec/format.h"
#include "codec/letter_case.h"
#include "codec/result_codes.h"

namespace qrb {
namespace {

// A directory of a few hundred entries is read in one or two calls.
constexpr std::size_t directory_read_bytes = 32 << 10;

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool has_control_byte(std::string_view path) {
  for (char c : path)
    if (is_control_byte(c)) return true;
  return false;
}

// Splits `rest` onto `parts`, which holds the start directory; "." and ".."
// never leave the drive.
int add_components(std::string_view rest, std::vector<std::string>* parts) {
  std::size_t i = 0;
  while (i < rest.size()) {
    if (is_separator(rest[i])) { ++i; continue; }
    std::size_t end = i;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    std::string_view part = rest.substr(i, end - i);
    i = end;
    if (part == ".") continue;
    if (part == "..") {
      if (!parts->empty()) parts->pop_back();
      continue;
    }
    if (part.size() > max_component_bytes) return rc_filename_exceeds_range;
    parts->emplace_back(part);
  }
  return rc_ok;
}

std::string join(const std::vector<std::string>& names, std::size_t count) {
  if (count == 0) return ".";
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out.push_back('/');
    out += names[i];
  }
  return out;
}

}  // namespace

int locate_qrb_path(std::string_view path, const PathState& state, QrbLocation* location) {
  if (path.empty()) return rc_path_not_found;
  if (has_control_byte(path)) return rc_invalid_name;
  if (path.size() > max_path_bytes) return rc_filename_exceeds_range;
  int drive = state.current_drive;
  if (path.size() >= 2 && path[1] == ':') {
    char letter = to_upper_ascii(path[0]);
    if (letter < 'A' || letter > 'Z') return rc_invalid_drive;
    drive = letter - 'A' + 1;
    path.remove_prefix(2);
  }
  if (drive < 1 || drive > drive_count) return rc_invalid_drive;
  location->drive = drive;
  location->parts.clear();
  if (path.empty() || !is_separator(path[0]))
    location->parts = state.current_dirs[static_cast<std::size_t>(drive)];
  if (int rc = add_components(path, &location->parts); rc != rc_ok) return rc;
  std::size_t total = 0;
  for (const std::string& part : location->parts) total += part.size() + 1;
  return total > max_path_bytes ? rc_filename_exceeds_range : rc_ok;
}

std::string ResolvedPath::relative() const { return join(names, names.size()); }

std::string ResolvedPath::parent_relative() const {
  return join(names, names.empty() ? 0 : names.size() - 1);
}

bool find_entry(int dir_fd, const std::string& name, std::string* found, int* err) {
  *err = 0;
  struct stat st;
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    *found = name;
    return true;
  }
  if (errno != ENOENT) {
    *err = errno;
    return false;
  }
  // The entries are read straight from the descriptor, from its start: a
  // directory stream would cost a duplicate descriptor and three more calls
  // for every name that is not spelled as on the host.
  // A directory that may be searched but not read is held for search only,
  // and its listing is refused like its reading.
  if (lseek(dir_fd, 0, SEEK_SET) != 0) {
    *err = errno == EBADF ? EACCES : errno;
    return false;
  }
  // Among several folded matches (ABC and abc beside each other) the first in
  // byte order wins, so that the answer does not depend on the listing order.
  bool any = false;
  alignas(8) char buf[directory_read_bytes];
  for (;;) {
    long got = syscall(SYS_getdents64, dir_fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *err = errno;
      return false;
    }
    if (got == 0) return any;
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buf + at);
      at += entry->d_reclen;
      std::string_view candidate = entry->d_name;
      if (candidate == "." || candidate == ".." || !equal_folded(candidate, name)) continue;
      if (!any || candidate < std::string_view(*found)) *found = std::string(candidate);
      any = true;
    }
  }
}

namespace {

// A directory to look a name up in: opened for reading, so that a name
// spelled otherwise can be matched against its listing, or, where it may
// be searched but not read, for search only, where a name spelled as its
// entry is still found.
int open_directory(int root_fd, const std::string& relative, UniqueFd* dir) {
  int err = open_in_root(root_fd, relative, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, dir);
  if (err != EACCES) return err;
  return open_in_root(root_fd, relative, O_PATH | O_DIRECTORY | O_CLOEXEC, 0, dir);
}

// Names are nearly always given as they are spelled on the host, so the
// whole path is tried as given first, in one walk that stays inside the
// root: when it opens, each name is an entry spelled exactly so, which is
// what the walk name by name would have matched. Otherwise, when only the
// last name is missing or spelled otherwise, the parent as given (opened
// into *parent) spares the walk the names before it. Returns how many
// names matched so.
std::size_t match_exactly(int root_fd, const std::vector<std::string>& parts,
                          UniqueFd* parent) {
  if (parts.empty()) return 0;
  UniqueFd fd;
  int err = open_in_root(root_fd, join(parts, parts.size()), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0, &fd);
  if (err == 0) return parts.size();
  if (parts.size() > 1 && open_directory(root_fd, join(parts, parts.size() - 1), parent) == 0)
    return parts.size() - 1;
  return 0;
}

}  // namespace

int match_location(int root_fd, const QrbLocation& location, ResolvedPath* resolved) {
  resolved->exists = true;
  const std::vector<std::string>& parts = location.parts;
  UniqueFd dir;
  std::size_t exact = match_exactly(root_fd, parts, &dir);
  resolved->names.assign(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(exact));
  for (std::size_t i = exact; i < parts.size(); ++i) {
    int err = dir.valid() ? 0 : open_directory(root_fd, join(resolved->names, i), &dir);
    if (err != 0) return host_result(err, HostOp::walk);
    std::string found;
    bool found_entry = find_entry(dir.get(), parts[i], &found, &err);
    dir.reset();
    if (found_entry) {
      resolved->names.push_back(found);
      continue;
    }
    if (err != 0) return host_result(err, HostOp::walk);
    if (i + 1 < parts.size()) return rc_path_not_found;
    resolved->names.push_back(parts[i]);
    resolved->exists = false;
  }
  return rc_ok;
}

}  // namespace qrb
