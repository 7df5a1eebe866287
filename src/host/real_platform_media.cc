// Drives as media: the disk device query, free space and the volume label.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "codec/letter_case.h"
#include "codec/result_codes.h"
#include "host/drive_table.h"
#include "host/qrb_path.h"
#include "host/real_platform.h"
#include "host/real_platform_replace.h"

namespace qrb {
namespace {

constexpr const char* volume_attribute = "user.qrb.volume";
constexpr std::size_t max_label_chars = 11;
constexpr std::uint64_t allocation_unit_bytes = 512;
// Deeper trees are not counted further: a diskette holds none, and a loop
// of bind mounts must not run the count out of descriptors.
constexpr int max_count_depth = 64;

std::uint64_t add_saturated(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

char first_byte_of(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  char c = '\0';
  if (fd.valid() && read(fd.get(), &c, 1) != 1) c = '\0';
  return c;
}

// The removable flag of the block device that holds `host_dir`, or of the
// disk a partition lies on; 1 (fixed) where it cannot be told. A missing
// directory (no medium) is asked about through the nearest directory above
// it, which lies on the same device as the drive when it is a mount point.
int kind_from_host(std::string dir) {
  struct stat st;
  while (stat(dir.c_str(), &st) != 0) {
    std::size_t slash = dir.find_last_of('/');
    if (slash == std::string::npos || dir == "/") return 1;
    dir = slash == 0 ? "/" : dir.substr(0, slash);
  }
  std::string device = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                       std::to_string(minor(st.st_dev));
  char flag = first_byte_of(device + "/removable");
  if (flag == '\0') flag = first_byte_of(device + "/../removable");
  return flag == '1' ? 0 : 1;
}

// The bytes that the files below `dir_fd` take on a medium with 512-byte
// units. Symbolic links are not followed.
std::uint64_t occupied_bytes(int dir_fd, int depth) {
  int listing_fd = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  DIR* dir = listing_fd < 0 ? nullptr : fdopendir(listing_fd);
  if (dir == nullptr) {
    if (listing_fd >= 0) close(listing_fd);
    return 0;
  }
  std::uint64_t total = 0;
  while (struct dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    struct stat st;
    if (fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      auto size = static_cast<std::uint64_t>(st.st_size);
      std::uint64_t units = size / allocation_unit_bytes + (size % allocation_unit_bytes != 0);
      total = add_saturated(total, units * allocation_unit_bytes);
    } else if (S_ISDIR(st.st_mode) && depth < max_count_depth) {
      UniqueFd sub(openat(dir_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.valid()) total = add_saturated(total, occupied_bytes(sub.get(), depth + 1));
    }
  }
  closedir(dir);
  return total;
}

}  // namespace

int RealPlatform::query_drive_kind(char letter, bool* opened, int* fixed) {
  *opened = false;
  char upper = to_upper_ascii(letter);
  if (upper < 'A' || upper > 'Z') return rc_invalid_drive;
  const DriveEntry* entry = drive_entry(upper - 'A' + 1);
  if (entry == nullptr) {
    hint_unusable_drive(upper - 'A' + 1, nullptr, 0);
    return rc_invalid_drive;
  }
  // A drive with no medium in it is still a device that can be asked.
  *opened = true;
  switch (entry->kind) {
    case DriveKind::removable: *fixed = 0; break;
    case DriveKind::fixed: *fixed = 1; break;
    case DriveKind::from_host: *fixed = kind_from_host(entry->host_dir); break;
  }
  return rc_ok;
}

int RealPlatform::free_space(int drive, std::uint64_t* bytes) {
  ResolvedPath root;
  if (int rc = open_drive_root(drive, &root); rc != rc_ok) return rc;
  struct statvfs vfs;
  if (fstatvfs(root.root.get(), &vfs) != 0) return host_result(errno, HostOp::other);
  std::uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  std::uint64_t available = vfs.f_bavail;
  std::uint64_t host_free = unit != 0 && available > UINT64_MAX / unit ? UINT64_MAX : available * unit;
  const DriveEntry* entry = drive_entry(drive);
  if (entry->capacity) {
    std::uint64_t used = occupied_bytes(root.root.get(), 0);
    std::uint64_t left = *entry->capacity > used ? *entry->capacity - used : 0;
    host_free = std::min(host_free, left);
  }
  *bytes = host_free;
  return rc_ok;
}

// The label lives with the medium, so a diskette keeps it when it is taken
// to another drive. An empty label removes it.
int RealPlatform::set_volume_label(int drive, const unsigned char (&record)[13]) {
  std::size_t length = record[0];
  if (length > max_label_chars) return rc_invalid_parameter;
  const char* text = reinterpret_cast<const char*>(record + 1);
  length = strnlen(text, length);
  ResolvedPath root;
  if (int rc = open_drive_root(drive, &root); rc != rc_ok) return rc;
  int fd = root.root.get();
  if (length == 0) {
    if (fremovexattr(fd, volume_attribute) != 0 && errno != ENODATA)
      return host_result(errno, HostOp::xattr);
  } else if (fsetxattr(fd, volume_attribute, text, length, 0) != 0) {
    return host_result(errno, HostOp::xattr);
  }
  // The log names the medium by this label and a back-out asks for it so:
  // it must be on disk before anything is recorded with it.
  return flush_directory(fd).rc();
}

int RealPlatform::read_volume_label(int drive, std::string* label) {
  label->clear();
  ResolvedPath root;
  if (int rc = open_drive_root(drive, &root); rc != rc_ok) return rc;
  char buf[256];
  ssize_t n = fgetxattr(root.root.get(), volume_attribute, buf, sizeof buf);
  if (n >= 0) {
    label->assign(buf, static_cast<std::size_t>(n));
    return rc_ok;
  }
  // No label stored, or a medium that cannot hold one: the drive has none.
  if (errno == ENODATA || errno == ENOTSUP) return rc_ok;
  return host_result(errno, HostOp::xattr);
}

}  // namespace qrb
