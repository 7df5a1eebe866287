#include "host/tool_place.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "host/drive_table.h"
#include "host/host_files.h"

namespace qrb::tools {
namespace {

std::string real_path_of(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : std::string();
}

std::vector<std::string> split_host_path(std::string_view rest) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at < rest.size()) {
    std::size_t end = rest.find('/', at);
    if (end == std::string_view::npos) end = rest.size();
    if (end > at) names.emplace_back(rest.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

std::string join(const std::vector<std::string>& names, std::size_t count) {
  if (count == 0) return ".";
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += (i > 0 ? "/" : "") + names[i];
  return out;
}

// The drive whose directory holds `cwd`, the innermost one; 0 when none.
char drive_holding(const std::string& cwd, std::string* drive_dir) {
  const char* table_path = std::getenv(qrb::drive_table_variable);
  qrb::DriveTable table;
  std::string why;
  // Without QRB_DRIVES the table is the default one, as for the installer.
  if (!qrb::load_drive_table(table_path, &table, &why)) return 0;
  char found = 0;
  for (int drive = 1; drive <= 26; ++drive) {
    const qrb::DriveEntry* entry = table.find(drive);
    if (entry == nullptr) continue;
    std::string dir = real_path_of(entry->host_dir);
    if (dir.empty()) continue;
    bool holds = dir == "/" || cwd == dir || cwd.starts_with(dir + "/");
    if (holds && dir.size() >= drive_dir->size()) {
      *drive_dir = dir;
      found = static_cast<char>('A' + drive - 1);
    }
  }
  return found;
}

int open_relative(const ToolPlace& place, const std::string& relative, int flags, qrb::UniqueFd* fd) {
  if (place.beneath) return qrb::open_beneath(place.root.get(), relative, flags, 0, fd);
  return qrb::open_in_root(place.root.get(), relative, flags, 0, fd);
}

std::string walk_error(const ToolPlace& place, int err) {
  if (err == EXDEV || err == ELOOP)
    return place.beneath ? "it leads outside the working directory" : "it leads outside the drive";
  if (err == ENOENT || err == ENOTDIR) return "a directory on the way does not exist";
  return "cannot be reached: " + error_text(err);
}

}  // namespace

bool find_tool_place(ToolPlace* place, std::string* error) {
  std::string cwd = real_path_of(".");
  if (cwd.empty()) return *error = "the working directory cannot be told: " + error_text(errno), false;
  std::string drive_dir;
  place->drive = drive_holding(cwd, &drive_dir);
  place->beneath = place->drive == 0;
  std::string root = place->beneath ? std::string(".") : drive_dir;
  place->root.reset(open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!place->root.valid()) return *error = "cannot open " + root + ": " + error_text(errno), false;
  place->cwd_names.clear();
  if (!place->beneath) place->cwd_names = split_host_path(std::string_view(cwd).substr(drive_dir.size()));
  return true;
}

bool resolve_in_place(const ToolPlace& place, std::string_view name, qrb::ResolvedPath* resolved,
                      std::string* error) {
  if (!name.empty() && (name[0] == '/' || name[0] == '\\'))
    return *error = "give it relative to the working directory", false;
  std::vector<std::string> parts = place.cwd_names;
  std::size_t at = 0;
  while (at <= name.size()) {
    std::size_t end = name.find_first_of("/\\", at);
    if (end == std::string_view::npos) end = name.size();
    std::string part(name.substr(at, end - at));
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      parts.push_back(part);
    } else if (!parts.empty()) {
      parts.pop_back();
    } else if (place.beneath) {
      return *error = walk_error(place, EXDEV), false;
    }
  }
  if (parts.empty()) return *error = "not a file", false;
  resolved->root.reset(fcntl(place.root.get(), F_DUPFD_CLOEXEC, 0));
  resolved->drive = place.drive == 0 ? 0 : place.drive - 'A' + 1;
  resolved->names.clear();
  resolved->exists = true;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    qrb::UniqueFd dir;
    if (int err = open_relative(place, join(resolved->names, i), O_RDONLY | O_DIRECTORY | O_CLOEXEC, &dir))
      return *error = walk_error(place, err), false;
    std::string found;
    int err = 0;
    if (qrb::find_entry(dir.get(), parts[i], &found, &err)) {
      resolved->names.push_back(found);
      continue;
    }
    if (err != 0) return *error = walk_error(place, err), false;
    if (i + 1 < parts.size()) return *error = walk_error(place, ENOENT), false;
    resolved->names.push_back(parts[i]);
    resolved->exists = false;
  }
  return true;
}

namespace {

int open_in_place(const ToolPlace& place, const qrb::ResolvedPath& path, int flags, qrb::UniqueFd* fd) {
  if (!path.exists) return ENOENT;
  return open_relative(place, path.relative(), flags, fd);
}

}  // namespace

int open_read_in_place(const ToolPlace& place, const qrb::ResolvedPath& path, qrb::UniqueFd* fd) {
  return open_in_place(place, path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, fd);
}

int reach_in_place(const ToolPlace& place, const qrb::ResolvedPath& path) {
  qrb::UniqueFd fd;
  return open_in_place(place, path, O_PATH | O_CLOEXEC, &fd);
}

bool is_regular_in_place(const ToolPlace& place, const qrb::ResolvedPath& path) {
  qrb::UniqueFd fd;
  struct stat st;
  return open_read_in_place(place, path, &fd) == 0 && fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
}

int remove_in_place(const ToolPlace& place, const qrb::ResolvedPath& path) {
  qrb::UniqueFd dir;
  if (int err = open_parent_in_place(place, path, &dir); err != 0) return err;
  if (unlinkat(dir.get(), path.leaf().c_str(), 0) != 0 && errno != ENOENT) return errno;
  fsync(dir.get());
  return 0;
}

std::string place_error_text(const ToolPlace& place, int err) {
  if (err == ENOENT) return "not found";
  if (err == EXDEV || err == ELOOP) return walk_error(place, err);
  return "cannot open: " + error_text(err);
}

int open_parent_in_place(const ToolPlace& place, const qrb::ResolvedPath& path, qrb::UniqueFd* fd) {
  return open_relative(place, path.parent_relative(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, fd);
}

}  // namespace qrb::tools
