#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "codec/result_codes.h"
#include "host/real_platform_internal.h"

// The host pieces that every program of the layer needs, the tools as much as
// the installer: the error table, the descriptor, the confined opens. They
// stand apart from RealPlatform so that a tool links them without the
// platform, its drive table, console and command interpreter.
namespace qrb {

// Host errors and the result codes they become. The operation decides where
// one errno means different things:
//   errno                      result code
//   ENOENT                     2 file not found; 3 for a directory on the way;
//                              21 for a drive's mapped directory (no medium)
//   ENOTDIR, ELOOP             3 path not found; 21 for a drive's mapped directory
//   EACCES, EPERM, EISDIR      5 access denied; 33 when taking a lock
//   EXDEV                      5 access denied: a name that leads out of the
//                              directory that a tool is kept below
//   EAGAIN (EWOULDBLOCK)       32 sharing violation: a lease refused, or an open
//                              held up by another process's lease; 33 for a lock
//   EBUSY, ETXTBSY             32 sharing violation
//   EDEADLK, ENOLCK            33 lock violation
//   EEXIST, ENOTEMPTY          80 file exists
//   ENOSPC, EDQUOT, EFBIG      112 disk full
//   EROFS                      19 write protect
//   EIO                        30 read fault on a read, 29 write fault on a
//                              write, 31 general failure otherwise
//   ENXIO, ENODEV, ENOMEDIUM   21 drive not ready
//   ENAMETOOLONG               206 file name exceeds range
//   EMFILE, ENFILE             4 too many open files
//   ENOMEM                     8 not enough memory
//   EBADF                      6 invalid handle
//   EINVAL, ERANGE             87 invalid parameter
//   ENOTSUP (EOPNOTSUPP), E2BIG  282 for extended attributes; 1 otherwise
//   ENOSYS                     1 invalid function
//   anything else              31 general failure
int host_result(int err, HostOp op) {
  switch (err) {
    case 0: return rc_ok;
    case ENOENT:
      if (op == HostOp::drive) return rc_drive_not_ready;
      return op == HostOp::walk ? rc_path_not_found : rc_file_not_found;
    case ENOTDIR: case ELOOP:
      return op == HostOp::drive ? rc_drive_not_ready : rc_path_not_found;
    case EACCES: case EPERM: case EISDIR:
      return op == HostOp::lock ? rc_lock_violation : rc_access_denied;
    case EXDEV: return rc_access_denied;
    case EAGAIN: return op == HostOp::lock ? rc_lock_violation : rc_sharing_violation;
    case EBUSY: case ETXTBSY: return rc_sharing_violation;
    case EDEADLK: case ENOLCK: return rc_lock_violation;
    case EEXIST: case ENOTEMPTY: return rc_file_exists;
    case ENOSPC: case EDQUOT: case EFBIG: return rc_disk_full;
    case EROFS: return rc_write_protect;
    case EIO:
      if (op == HostOp::read) return rc_read_fault;
      return op == HostOp::write ? rc_write_fault : rc_general_failure;
    case ENXIO: case ENODEV: case ENOMEDIUM: return rc_drive_not_ready;
    case ENAMETOOLONG: return rc_filename_exceeds_range;
    case EMFILE: case ENFILE: return rc_too_many_open_files;
    case ENOMEM: return rc_not_enough_memory;
    case EBADF: return rc_invalid_handle;
    case EINVAL: case ERANGE: return rc_invalid_parameter;
    case ENOTSUP: case E2BIG:
      return op == HostOp::xattr ? rc_eas_not_supported : rc_invalid_function;
    case ENOSYS: return rc_invalid_function;
    default: return rc_general_failure;
  }
}

std::string host_reason(int err) {
  if (err == ENOSPC || err == EDQUOT) return "disk full";
  return std::strerror(err);
}

HostStatus HostStatus::from_errno(int err, HostOp op, std::string_view doing) {
  if (err == 0) return HostStatus();
  std::string reason = doing.empty() ? std::string() : std::string(doing) + ": ";
  return HostStatus(host_result(err, op), reason + host_reason(err));
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int UniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

namespace {

int open_resolved(int root_fd, const std::string& relative, int flags, unsigned mode,
                  std::uint64_t resolve, UniqueFd* fd) {
  struct open_how how = {};
  how.flags = static_cast<std::uint64_t>(flags);
  bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  how.mode = creates ? mode : 0;
  how.resolve = resolve | RESOLVE_NO_MAGICLINKS;
  // The kernel answers EAGAIN when a rename elsewhere raced the walk; a try
  // or two more settles it. (An open held up by a lease says EAGAIN as well
  // and keeps saying it.)
  for (int attempt = 0; attempt < 3; ++attempt) {
    long got = syscall(SYS_openat2, root_fd, relative.c_str(), &how, sizeof how);
    if (got >= 0) {
      fd->reset(static_cast<int>(got));
      return 0;
    }
    if (errno != EAGAIN && errno != EINTR) break;
  }
  return errno;
}

}  // namespace

int open_in_root(int root_fd, const std::string& relative, int flags, unsigned mode, UniqueFd* fd) {
  return open_resolved(root_fd, relative, flags, mode, RESOLVE_IN_ROOT, fd);
}

int open_beneath(int dir_fd, const std::string& relative, int flags, unsigned mode, UniqueFd* fd) {
  return open_resolved(dir_fd, relative, flags, mode, RESOLVE_BENEATH, fd);
}

std::string host_path_of(int fd) {
  char buf[4096];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = readlink(link.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::string();
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace qrb
