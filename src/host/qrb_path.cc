#include "host/qrb_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "codec/letter_case.h"
#include "codec/result_codes.h"

namespace qrb {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool has_control_byte(std::string_view path) {
  for (char c : path)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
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
  int listing_fd = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  DIR* dir = listing_fd < 0 ? nullptr : fdopendir(listing_fd);
  if (dir == nullptr) {
    *err = errno;
    if (listing_fd >= 0) close(listing_fd);
    return false;
  }
  // Among several folded matches (ABC and abc beside each other) the first in
  // byte order wins, so that the answer does not depend on the listing order.
  bool any = false;
  while (struct dirent* entry = readdir(dir)) {
    std::string_view candidate = entry->d_name;
    if (candidate == "." || candidate == ".." || !equal_folded(candidate, name)) continue;
    if (!any || candidate < std::string_view(*found)) *found = std::string(candidate);
    any = true;
  }
  closedir(dir);
  return any;
}

int match_location(int root_fd, const QrbLocation& location, ResolvedPath* resolved) {
  resolved->names.clear();
  resolved->exists = true;
  const std::vector<std::string>& parts = location.parts;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    UniqueFd dir;
    int err = open_in_root(root_fd, join(resolved->names, i), O_RDONLY | O_DIRECTORY | O_CLOEXEC,
                           0, &dir);
    if (err != 0) return host_result(err, HostOp::walk);
    std::string found;
    if (find_entry(dir.get(), parts[i], &found, &err)) {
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
