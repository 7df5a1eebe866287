#include "host/real_platform_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "codec/result_codes.h"
#include "host/qrb_path.h"
#include "host/temp_name.h"

namespace qrb {
namespace {

constexpr int name_attempts = 100;

}  // namespace

PendingFile::~PendingFile() {
  if (!committed_ && !temp_name_.empty()) unlinkat(dir_.get(), temp_name_.c_str(), 0);
}

HostStatus PendingFile::create(const ResolvedPath& target, bool unnamed) {
  int err = open_in_root(target.root.get(), target.parent_relative(),
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, &dir_);
  if (err != 0) return HostStatus::from_errno(err, HostOp::walk);
  remove_stale_temporaries(dir_.get());
  target_ = target.leaf();
  if (unnamed) fd_.reset(openat(dir_.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
  if (!fd_.valid()) {
    // File systems without unnamed files say so in one of these ways.
    if (unnamed && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
      return HostStatus::from_errno(errno, HostOp::file);
    if (HostStatus named = create_named(); !named.ok()) return named;
  }
  struct stat st;
  if (target.exists && fstatat(dir_.get(), target_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(st.st_mode))
    fchmod(fd_.get(), st.st_mode & 07777);
  // Writers hold a write lock for as long as they are open, so that another
  // run's open_test sees them where no lease can be had, and so that no
  // writer takes this file for a crashed one's leftover.
  hold_temp_lock(fd_.get());
  return HostStatus();
}

HostStatus PendingFile::create_named() {
  for (int attempt = 0; attempt < name_attempts; ++attempt) {
    std::string name = new_temp_name();
    fd_.reset(openat(dir_.get(), name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (fd_.valid()) {
      // At once: until it is held, another writer's cleanup takes it for a
      // crashed writer's file.
      hold_temp_lock(fd_.get());
      temp_name_ = name;
      return HostStatus();
    }
    if (errno != EEXIST) return HostStatus::from_errno(errno, HostOp::file);
  }
  return HostStatus::failure(rc_cannot_make, host_reason(EEXIST));
}

// An unnamed file gets a hidden name only now, so that a crash before the
// commit leaves nothing behind. linkat through /proc needs no privilege;
// AT_EMPTY_PATH is the way where /proc is not mounted.
HostStatus PendingFile::name_anonymous() {
  std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
  for (int attempt = 0; attempt < name_attempts; ++attempt) {
    std::string name = new_temp_name();
    int rc = linkat(AT_FDCWD, self.c_str(), dir_.get(), name.c_str(), AT_SYMLINK_FOLLOW);
    if (rc != 0 && errno == ENOENT) rc = linkat(fd_.get(), "", dir_.get(), name.c_str(), AT_EMPTY_PATH);
    if (rc == 0) {
      temp_name_ = name;
      return HostStatus();
    }
    if (errno != EEXIST) return HostStatus::from_errno(errno, HostOp::write);
  }
  return HostStatus::failure(rc_cannot_make, host_reason(EEXIST));
}

// The order is what keeps the file through a power loss. The file gets its
// name first and is flushed after it, once: the flush writes the content
// together with the link count that the name raised. Flushed before it had
// a name, the inode would reach the disk with no link, and a file system
// that does not journal its metadata could then hold the directory entry
// (flushed below) for an inode that its check clears. Only then does the
// name replace the target, and the directory flush makes that durable.
HostStatus PendingFile::commit() {
  if (committed_) return HostStatus();
  if (!fd_.valid()) return HostStatus::from_errno(EBADF, HostOp::file);
  if (temp_name_.empty())
    if (HostStatus named = name_anonymous(); !named.ok()) return named;
  if (fsync(fd_.get()) != 0) return HostStatus::from_errno(errno, HostOp::write);
  if (renameat(dir_.get(), temp_name_.c_str(), dir_.get(), target_.c_str()) != 0) {
    int err = errno;
    unlinkat(dir_.get(), temp_name_.c_str(), 0);
    temp_name_.clear();
    return HostStatus::from_errno(err, HostOp::file);
  }
  committed_ = true;
  temp_name_.clear();
  // The rename is durable only once the directory is on disk too.
  if (fsync(dir_.get()) != 0) return HostStatus::from_errno(errno, HostOp::write);
  return HostStatus();
}

// A directory that this user may search but not read cannot be opened to
// be flushed; its new entry is then as durable as the host makes it.
HostStatus flush_new_directory(int parent, const std::string& name) {
  UniqueFd made(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (made.valid() && fsync(made.get()) != 0) return HostStatus::from_errno(errno, HostOp::write);
  return flush_directory(parent);
}

HostStatus flush_directory(int dir) {
  UniqueFd readable(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!readable.valid()) return HostStatus::from_errno(errno == EACCES ? 0 : errno, HostOp::write);
  return HostStatus::from_errno(fsync(readable.get()) == 0 ? 0 : errno, HostOp::write);
}

}  // namespace qrb
