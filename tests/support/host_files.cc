/*
 * Gives tests access to the host's files: content, modes, the immutable flag and the extended
 * attributes whose names begin with "user.". Failed writes, mode changes and attribute changes are
 * reported as test failures that let the test go on, while the reading functions fall back to an
 * empty value or a marker. Removing a tree first undoes protections through set_immutable_flag. A
 * drive's volume label is an attribute on its host directory.
 */
#include "host_files.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qrb::support {

namespace fs = std::filesystem;

// A file that can't be opened reads as empty, so a caller that must tell the two apart needs
// host_exists.
std::string read_host_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_host_file(const std::string& path, std::string_view bytes) {
  std::error_code ec;
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // The error is not looked at here, because a missing parent makes the open below fail and that
  // gets reported.
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

void write_host_program(const std::string& path, std::string_view text, unsigned mode) {
  write_host_file(path, text);
  if (chmod(path.c_str(), static_cast<mode_t>(mode)) != 0)
    ADD_FAILURE() << "chmod " << path << ": " << std::strerror(errno);
}

int set_immutable_flag(const std::string& path, bool on) {
  // O_NOFOLLOW refuses a symbolic link instead of changing its target, and O_NONBLOCK keeps the
  // open from waiting on a FIFO.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  int flags = 0;
  // The flags are read first so that setting or clearing this one leaves the others as they were.
  int rc = ioctl(fd, FS_IOC_GETFLAGS, &flags);
  if (rc == 0) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    rc = ioctl(fd, FS_IOC_SETFLAGS, &flags);
  }
  // errno is saved before close, which may overwrite it.
  int err = rc == 0 ? 0 : errno;
  close(fd);
  return err;
}

namespace {

// Makes everything below `dir` mutable and writable again, so that a test
// that took write access away does not keep the tree from being removed.
void restore_permissions(const fs::path& dir) {
  std::error_code ec;
  // The flag has to go first, since the kernel refuses mode changes on an immutable directory.
  set_immutable_flag(dir.string(), false);
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // fs::permissions follows links and could change something outside the tree.
    if (it->is_symlink(ec)) continue;
    set_immutable_flag(it->path().string(), false);
    // Directories get their access back when visited, before the iterator steps into them.
    if (it->is_directory(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
}

}  // namespace

void remove_host_tree(const std::string& dir) {
  restore_permissions(dir);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

bool host_exists(const std::string& path) {
  struct stat st;
  // lstat looks at the link itself, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

Xattrs xattrs_of(const std::string& path, bool follow) {
  Xattrs out;
  auto list = follow ? listxattr : llistxattr;
  auto get = follow ? getxattr : lgetxattr;
  // The first call only asks for the size, the second fills the buffer, and the result is cut to
  // what really came back.
  ssize_t size = list(path.c_str(), nullptr, 0);
  if (size <= 0) return out;
  std::string names(static_cast<std::size_t>(size), '\0');
  size = list(path.c_str(), names.data(), names.size());
  if (size <= 0) return out;
  names.resize(static_cast<std::size_t>(size));
  // The names lie one after another, each ended by a zero byte, hence the step of length plus one.
  for (std::size_t pos = 0; pos < names.size();) {
    std::string name = names.c_str() + pos;
    pos += name.size() + 1;
    if (name.rfind("user.", 0) != 0) continue;
    ssize_t len = get(path.c_str(), name.c_str(), nullptr, 0);
    std::string value(len > 0 ? static_cast<std::size_t>(len) : 0, '\0');
    if (len > 0) len = get(path.c_str(), name.c_str(), value.data(), value.size());
    value.resize(len > 0 ? static_cast<std::size_t>(len) : 0);
    out[name] = value;
  }
  return out;
}

namespace {

bool read_xattr(const std::string& path, const std::string& name, std::string* value) {
  ssize_t len = getxattr(path.c_str(), name.c_str(), nullptr, 0);
  if (len < 0) return false;
  value->assign(static_cast<std::size_t>(len), '\0');
  len = getxattr(path.c_str(), name.c_str(), value->data(), value->size());
  if (len < 0) return false;
  value->resize(static_cast<std::size_t>(len));
  return true;
}

}  // namespace

std::string xattr_of(const std::string& path, const std::string& name) {
  std::string value;
  return read_xattr(path, name, &value) ? value : "<none>";
}

void set_xattr(const std::string& path, const std::string& name, std::string_view value) {
  if (setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) != 0)
    ADD_FAILURE() << "setxattr " << name << " on " << path << ": " << std::strerror(errno);
}

std::string volume_label(const std::string& host_dir) {
  std::string label;
  // A directory without the attribute reads as having an empty label.
  return read_xattr(host_dir, "user.qrb.volume", &label) ? label : std::string();
}

void set_volume_label(const std::string& host_dir, const std::string& label) {
  set_xattr(host_dir, "user.qrb.volume", label);
}

}  // namespace qrb::support
