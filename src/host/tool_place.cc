/*
 * Finds the directory tree a tool may work in and reaches files inside it. find_tool_place fills a
 * ToolPlace from the working directory and the drive table; resolve_in_place turns a typed name
 * into a ResolvedPath by matching it one directory at a time; the remaining functions open, test
 * or remove what that path names. The beneath flag, set once, decides both how opens are confined
 * and how a refusal is worded.
 */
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
    // Empty names are dropped, so leading, doubled and trailing slashes do no harm: "/mod//x"
    // gives "mod" and "x".
    if (end > at) names.emplace_back(rest.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

std::string join(const std::vector<std::string>& names, std::size_t count) {
  // No names means the root of the place itself, which an open relative to a descriptor has to
  // spell as ".".
  if (count == 0) return ".";
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += (i > 0 ? "/" : "") + names[i];
  return out;
}

// The drive whose directory holds `cwd`, the innermost one; 0 when none.
char drive_holding(const std::string& cwd, std::string* drive_dir) {
  const char* table_path = std::getenv(qrb::drive_table_variable);
  qrb::DriveTable table;
  // Without QRB_DRIVES the table is the default one, as for the installer.
  if (!qrb::load_drive_table(table_path, &table).ok()) return 0;
  char found = 0;
  for (int drive = 1; drive <= 26; ++drive) {
    const qrb::DriveEntry* entry = table.find(drive);
    if (entry == nullptr) continue;
    std::string dir = real_path_of(entry->host_dir);
    if (dir.empty()) continue;
    // The added slash keeps /srv/a from holding /srv/ab; "/" is tested apart because "//" would
    // match nothing.
    bool holds = dir == "/" || cwd == dir || cwd.starts_with(dir + "/");
    // Directories that hold cwd are all prefixes of it, so the longer one is the deeper one. With
    // equal lengths two drives share a directory, and the later letter wins.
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

// EXDEV is the kernel's answer when a confined lookup would leave its root; ELOOP, from a chain of
// links that is not followed to its end, is reported the same way.
bool leads_outside(int err) { return err == EXDEV || err == ELOOP; }

std::string outside_reason(const ToolPlace& place) {
  return place.beneath ? "it leads outside the working directory" : "it leads outside the drive";
}

HostStatus walk_failure(const ToolPlace& place, int err) {
  if (leads_outside(err)) return HostStatus::failure(host_result(err, HostOp::walk), outside_reason(place));
  if (err == ENOENT || err == ENOTDIR)
    return HostStatus::failure(host_result(err, HostOp::walk), "a directory on the way does not exist");
  return HostStatus::from_errno(err, HostOp::walk, "cannot be reached");
}

// A failed open of the entry itself, as a tool says it after the name.
HostStatus open_failure(const ToolPlace& place, int err) {
  // Zero passes through as success, so callers can wrap an open directly without testing its
  // result first.
  if (err == 0) return HostStatus();
  if (err == ENOENT) return HostStatus::failure(host_result(err, HostOp::file), "not found");
  if (leads_outside(err)) return HostStatus::failure(host_result(err, HostOp::file), outside_reason(place));
  return HostStatus::from_errno(err, HostOp::file, "cannot open");
}

}  // namespace

HostStatus find_tool_place(ToolPlace* place) {
  std::string cwd = real_path_of(".");
  if (cwd.empty()) return HostStatus::from_errno(errno, HostOp::walk, "the working directory cannot be told");
  std::string drive_dir;
  place->drive = drive_holding(cwd, &drive_dir);
  place->beneath = place->drive == 0;
  std::string root = place->beneath ? std::string(".") : drive_dir;
  place->root.reset(open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!place->root.valid()) return HostStatus::from_errno(errno, HostOp::walk, "cannot open " + root);
  place->cwd_names.clear();
  // With the drive at /srv/c and the working directory /srv/c/mod/x the rest is "/mod/x", giving
  // "mod" and "x". With the drive at "/" the rest has no leading slash, which the split accepts
  // too.
  if (!place->beneath) place->cwd_names = split_host_path(std::string_view(cwd).substr(drive_dir.size()));
  return HostStatus();
}

HostStatus resolve_in_place(const ToolPlace& place, std::string_view name, qrb::ResolvedPath* resolved) {
  if (!name.empty() && (name[0] == '/' || name[0] == '\\'))
    return HostStatus::failure(rc_invalid_name, "give it relative to the working directory");
  // Starting from the working directory's names lets ".." climb above it inside a drive: from
  // "mod", the name "../lib\x" becomes "lib", "x".
  std::vector<std::string> parts = place.cwd_names;
  std::size_t at = 0;
  // The end is included so that an empty name still makes one pass; at then becomes size + 1 and
  // the loop stops.
  while (at <= name.size()) {
    std::size_t end = name.find_first_of("/\\", at);
    if (end == std::string_view::npos) end = name.size();
    std::string part(name.substr(at, end - at));
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      parts.push_back(part);
    } else if (!parts.empty()) {
      // ".." is taken off the text before any entry is looked up, so the name it cancels need not
      // exist, and a link there is not followed.
      parts.pop_back();
    } else if (place.beneath) {
      return walk_failure(place, EXDEV);
    }
  }
  // The drive's root or the working directory itself, where a file is wanted.
  if (parts.empty()) return HostStatus::failure(rc_access_denied, "not a file");
  // The path gets its own descriptor of the root, so it does not depend on the place staying open.
  resolved->root.reset(fcntl(place.root.get(), F_DUPFD_CLOEXEC, 0));
  resolved->drive = place.drive == 0 ? 0 : place.drive - 'A' + 1;
  resolved->names.clear();
  resolved->exists = true;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    qrb::UniqueFd dir;
    // Here names holds exactly i entries in their on-disk spelling, so the directory opened is the
    // one the next part is looked up in; for i = 0 it is the root.
    if (int err = open_relative(place, join(resolved->names, i), O_RDONLY | O_DIRECTORY | O_CLOEXEC, &dir))
      return walk_failure(place, err);
    std::string found;
    int err = 0;
    if (qrb::find_entry(dir.get(), parts[i], &found, &err)) {
      resolved->names.push_back(found);
      continue;
    }
    if (err != 0) return walk_failure(place, err);
    // Only the last part may be missing. It then keeps the spelling that was typed, since no entry
    // supplies one.
    if (i + 1 < parts.size()) return walk_failure(place, ENOENT);
    resolved->names.push_back(parts[i]);
    resolved->exists = false;
  }
  return HostStatus();
}

namespace {

int open_in_place(const ToolPlace& place, const qrb::ResolvedPath& path, int flags, qrb::UniqueFd* fd) {
  // A path resolved as missing is answered without another lookup, even if the entry has been
  // created since.
  if (!path.exists) return ENOENT;
  return open_relative(place, path.relative(), flags, fd);
}

}  // namespace

HostStatus open_read_in_place(const ToolPlace& place, const qrb::ResolvedPath& path, qrb::UniqueFd* fd) {
  return open_failure(place, open_in_place(place, path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, fd));
}

HostStatus reach_in_place(const ToolPlace& place, const qrb::ResolvedPath& path) {
  qrb::UniqueFd fd;
  // O_PATH asks for no read permission on the entry, so a file the user cannot read still counts
  // as reached.
  return open_failure(place, open_in_place(place, path, O_PATH | O_CLOEXEC, &fd));
}

bool is_regular_in_place(const ToolPlace& place, const qrb::ResolvedPath& path) {
  qrb::UniqueFd fd;
  struct stat st;
  return open_read_in_place(place, path, &fd).ok() && fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
}

HostStatus remove_in_place(const ToolPlace& place, const qrb::ResolvedPath& path) {
  qrb::UniqueFd dir;
  if (HostStatus opened = open_parent_in_place(place, path, &dir); !opened.ok()) return opened;
  // unlinkat acts on the name in its parent directory, so a final symbolic link is removed itself
  // and its target stays.
  if (unlinkat(dir.get(), path.leaf().c_str(), 0) != 0 && errno != ENOENT)
    return HostStatus::from_errno(errno, HostOp::file);
  fsync(dir.get());
  return HostStatus();
}

HostStatus open_parent_in_place(const ToolPlace& place, const qrb::ResolvedPath& path, qrb::UniqueFd* fd) {
  return HostStatus::from_errno(
      open_relative(place, path.parent_relative(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, fd), HostOp::walk);
}

}  // namespace qrb::tools
