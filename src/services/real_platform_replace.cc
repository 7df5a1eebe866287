#include "services/real_platform_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string_view>
#include <vector>

#include "services/qrb_path.h"
#include "services/result_codes.h"

namespace qrb {
namespace {

constexpr int name_attempts = 100;

std::string random_temp_name() {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6];
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    static unsigned counter = 0;
    auto seed = static_cast<unsigned>(getpid()) * 2654435761u ^ static_cast<unsigned>(time(nullptr)) ^
                ++counter * 40503u;
    for (unsigned char& b : bytes) {
      b = static_cast<unsigned char>(seed);
      seed = seed * 1103515245u + 12345u;
    }
  }
  std::string name = temp_file_prefix;
  for (unsigned char b : bytes) name.push_back(alphabet[b % (sizeof alphabet - 1)]);
  return name;
}

// Writers hold a write lock for as long as they are open, so that another
// run's open_test sees them where no lease can be had. Best effort: a host
// without such locks still writes.
void hold_write_lock(int fd) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  fcntl(fd, F_OFD_SETLK, &lock);
}

// Every writer of this system, the companion tools included, gives its
// temporary file a name beginning with this stem.
constexpr std::string_view temp_stem = ".qrbtmp";

bool is_unlocked_regular_file(int dir_fd, const char* name) {
  UniqueFd fd(openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st;
  if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  return fcntl(fd.get(), F_OFD_GETLK, &probe) == 0 && probe.l_type == F_UNLCK;
}

// A writer killed after naming its temporary file and before renaming it
// over the target leaves the file behind. A writer holds a write lock on its
// temporary file for as long as it exists, so one that nobody holds a lock on
// is such a leftover; the next writer in the directory removes it.
void remove_stale_temporaries(int dir_fd) {
  int listing_fd = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  DIR* dir = listing_fd < 0 ? nullptr : fdopendir(listing_fd);
  if (dir == nullptr) {
    if (listing_fd >= 0) close(listing_fd);
    return;
  }
  std::vector<std::string> stale;
  while (struct dirent* entry = readdir(dir))
    if (std::string_view(entry->d_name).starts_with(temp_stem) &&
        is_unlocked_regular_file(dir_fd, entry->d_name))
      stale.emplace_back(entry->d_name);
  closedir(dir);
  for (const std::string& name : stale) unlinkat(dir_fd, name.c_str(), 0);
}

}  // namespace

PendingFile::~PendingFile() {
  if (!committed_ && !temp_name_.empty()) unlinkat(dir_.get(), temp_name_.c_str(), 0);
}

int PendingFile::create(const ResolvedPath& target, bool unnamed) {
  int err = open_in_root(target.root.get(), target.parent_relative(),
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, &dir_);
  if (err != 0) return host_result(err, HostOp::walk);
  remove_stale_temporaries(dir_.get());
  target_ = target.leaf();
  if (unnamed) fd_.reset(openat(dir_.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
  if (!fd_.valid()) {
    // File systems without unnamed files say so in one of these ways.
    if (unnamed && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
      return host_result(errno, HostOp::file);
    if (int rc = create_named(); rc != rc_ok) return rc;
  }
  struct stat st;
  if (target.exists && fstatat(dir_.get(), target_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(st.st_mode))
    fchmod(fd_.get(), st.st_mode & 07777);
  hold_write_lock(fd_.get());
  return rc_ok;
}

int PendingFile::create_named() {
  for (int attempt = 0; attempt < name_attempts; ++attempt) {
    std::string name = random_temp_name();
    fd_.reset(openat(dir_.get(), name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (fd_.valid()) {
      temp_name_ = name;
      return rc_ok;
    }
    if (errno != EEXIST) return host_result(errno, HostOp::file);
  }
  return rc_cannot_make;
}

// An unnamed file gets a hidden name only now, so that a crash before the
// commit leaves nothing behind. linkat through /proc needs no privilege;
// AT_EMPTY_PATH is the way where /proc is not mounted.
int PendingFile::name_anonymous() {
  std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
  for (int attempt = 0; attempt < name_attempts; ++attempt) {
    std::string name = random_temp_name();
    int rc = linkat(AT_FDCWD, self.c_str(), dir_.get(), name.c_str(), AT_SYMLINK_FOLLOW);
    if (rc != 0 && errno == ENOENT) rc = linkat(fd_.get(), "", dir_.get(), name.c_str(), AT_EMPTY_PATH);
    if (rc == 0) {
      temp_name_ = name;
      return rc_ok;
    }
    if (errno != EEXIST) return host_result(errno, HostOp::write);
  }
  return rc_cannot_make;
}

int PendingFile::commit() {
  if (committed_) return rc_ok;
  if (!fd_.valid()) return rc_invalid_handle;
  if (fsync(fd_.get()) != 0) return host_result(errno, HostOp::write);
  if (temp_name_.empty())
    if (int rc = name_anonymous(); rc != rc_ok) return rc;
  if (renameat(dir_.get(), temp_name_.c_str(), dir_.get(), target_.c_str()) != 0) {
    int err = errno;
    unlinkat(dir_.get(), temp_name_.c_str(), 0);
    temp_name_.clear();
    return host_result(err, HostOp::file);
  }
  committed_ = true;
  temp_name_.clear();
  // The rename is durable only once the directory is on disk too.
  if (fsync(dir_.get()) != 0) return host_result(errno, HostOp::write);
  return rc_ok;
}

}  // namespace qrb
