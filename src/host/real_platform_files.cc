// Files on the host: the exclusive-open test, readers, replacements, copies
// with their extended attributes, and deletes.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "codec/result_codes.h"
#include "host/qrb_path.h"
#include "host/real_platform.h"
#include "host/real_platform_replace.h"

namespace qrb {
namespace {

// Copies go in pieces of this size, each handed to the disk as soon as it
// is copied: 8 MiB keeps the disk busy without many more system calls.
constexpr std::size_t copy_chunk_bytes = 8 << 20;
// Where the bytes must go through memory, they go a megabyte at a time.
constexpr std::size_t buffer_bytes = 1 << 20;
constexpr int xattr_attempts = 5;
constexpr std::size_t xattr_guess_bytes = 4096;

// Readers hold a read lock for as long as they are open; see open_test.
void hold_read_lock(int fd) {
  struct flock lock = {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  fcntl(fd, F_OFD_SETLK, &lock);
}

int write_all(int fd, const void* buf, std::size_t n) {
  auto bytes = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t done = write(fd, bytes, n);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return host_result(errno, HostOp::write);
    bytes += done;
    n -= static_cast<std::size_t>(done);
  }
  return rc_ok;
}

int read_some(int fd, void* buf, std::size_t n, std::size_t* got) {
  for (;;) {
    ssize_t done = read(fd, buf, n);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return host_result(errno, HostOp::read);
    *got = static_cast<std::size_t>(done);
    return rc_ok;
  }
}

int size_of(int fd, std::uint64_t* bytes) {
  struct stat st;
  if (fstat(fd, &st) != 0) return host_result(errno, HostOp::other);
  *bytes = static_cast<std::uint64_t>(st.st_size);
  return rc_ok;
}

class ReadFile : public File {
 public:
  explicit ReadFile(UniqueFd fd) : fd_(std::move(fd)) {}
  int read(void* buf, std::size_t n, std::size_t* got) override { return read_some(fd_.get(), buf, n, got); }
  int write(const void*, std::size_t) override { return rc_access_denied; }
  int size(std::uint64_t* bytes) override { return size_of(fd_.get(), bytes); }
  int commit() override { return rc_invalid_function; }

 private:
  UniqueFd fd_;
};

// Starts writing back what was just written, so that the disk works while
// the next piece is made and the commit's fsync has little left to wait
// for. Only a hint: the fsync is what makes the content durable.
void start_writeback(int fd, std::uint64_t offset, std::size_t n) {
  sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
}

class ReplaceFile : public File {
 public:
  PendingFile* pending() { return &pending_; }
  int read(void*, std::size_t, std::size_t*) override { return rc_access_denied; }
  int write(const void* buf, std::size_t n) override {
    if (pending_.committed()) return rc_invalid_handle;
    if (int rc = write_all(pending_.fd(), buf, n); rc != rc_ok) return rc;
    start_writeback(pending_.fd(), written_, n);
    written_ += n;
    return rc_ok;
  }
  int size(std::uint64_t* bytes) override { return size_of(pending_.fd(), bytes); }
  int commit() override { return pending_.commit().rc(); }

 private:
  PendingFile pending_;
  std::uint64_t written_ = 0;
};

// Opens an existing regular file for reading. O_NONBLOCK keeps a FIFO or a
// device under a file's name from stopping the run; such a thing, or a
// directory, is not a file (5).
int open_existing(const ResolvedPath& path, UniqueFd* fd, struct stat* st) {
  if (!path.exists) return rc_file_not_found;
  if (path.is_root()) return rc_access_denied;
  int err = open_in_root(path.root.get(), path.relative(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                         0, fd);
  if (err != 0) return host_result(err, HostOp::file);
  if (fstat(fd->get(), st) != 0) return host_result(errno, HostOp::file);
  if (!S_ISREG(st->st_mode)) return rc_access_denied;
  fcntl(fd->get(), F_SETFL, 0);
  return rc_ok;
}

// Whether an existing `path` is a directory; false for a missing one.
bool is_directory(const ResolvedPath& path, struct stat* st) {
  if (path.is_root()) return true;
  UniqueFd fd;
  if (!path.exists || open_in_root(path.root.get(), path.relative(), O_PATH | O_CLOEXEC, 0, &fd) != 0 ||
      fstat(fd.get(), st) != 0)
    return false;
  return S_ISDIR(st->st_mode);
}

// The host's identity of what `path` reaches, its last link followed.
int identify(const ResolvedPath& path, struct stat* st) {
  if (!path.exists) return rc_file_not_found;
  UniqueFd fd;
  int err = open_in_root(path.root.get(), path.relative(), O_PATH | O_CLOEXEC, 0, &fd);
  if (err != 0) return host_result(err, HostOp::file);
  if (fstat(fd.get(), st) != 0) return host_result(errno, HostOp::file);
  return rc_ok;
}

// What another process holds, seen through the locks that this layer keeps
// on every file it has open: 33 when one is there.
int lock_check(int fd) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return rc_ok;
  return lock.l_type == F_UNLCK ? rc_ok : rc_lock_violation;
}

// A file system with shared extents clones the whole file in one step;
// anywhere else (EOPNOTSUPP, EXDEV, EINVAL, ...) the bytes are copied.
bool clone_content(int in, int out) { return ioctl(out, FICLONE, in) == 0; }

int copy_content(int in, int out) {
  if (clone_content(in, out)) return rc_ok;
  bool use_range = true;
  std::string buf;
  std::uint64_t copied = 0;
  for (;;) {
    std::size_t got = 0;
    if (use_range) {
      ssize_t n = copy_file_range(in, nullptr, out, nullptr, copy_chunk_bytes, 0);
      if (n == 0) return rc_ok;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // Across file systems, or where the kernel cannot, the bytes go
        // through memory; the offsets of both files have moved with what
        // was copied.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
          return host_result(errno, HostOp::write);
        use_range = false;
        buf.resize(buffer_bytes);
        continue;
      }
      got = static_cast<std::size_t>(n);
    } else {
      if (int rc = read_some(in, buf.data(), buf.size(), &got); rc != rc_ok) return rc;
      if (got == 0) return rc_ok;
      if (int rc = write_all(out, buf.data(), got); rc != rc_ok) return rc;
    }
    start_writeback(out, copied, got);
    copied += got;
  }
}

// Attribute lists and values are nearly always small: one call into a
// buffer of xattr_guess_bytes reads them. Larger ones are asked for their
// size first; they can change size between the two calls, so ask again.
template <typename Get>
int read_sized(Get get, std::string* out) {
  out->resize(xattr_guess_bytes);
  ssize_t first = get(out->data(), out->size());
  if (first >= 0) {
    out->resize(static_cast<std::size_t>(first));
    return 0;
  }
  if (errno != ERANGE) return errno;
  for (int attempt = 0; attempt < xattr_attempts; ++attempt) {
    ssize_t need = get(nullptr, 0);
    if (need < 0) return errno;
    out->resize(static_cast<std::size_t>(need));
    ssize_t got = get(out->data(), out->size());
    if (got >= 0) {
      out->resize(static_cast<std::size_t>(got));
      return 0;
    }
    if (errno != ERANGE) return errno;
  }
  return ERANGE;
}

int copy_user_xattrs(int in, int out) {
  std::string names;
  int err = read_sized([in](char* b, std::size_t n) { return flistxattr(in, b, n); }, &names);
  if (err == ENOTSUP) return rc_ok;  // the source cannot have any
  if (err != 0) return host_result(err, HostOp::xattr);
  for (std::size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
    const char* name = names.c_str() + at;
    if (std::strncmp(name, "user.", 5) != 0) continue;
    std::string value;
    err = read_sized([in, name](char* b, std::size_t n) { return fgetxattr(in, name, b, n); }, &value);
    if (err == ENODATA) continue;  // removed meanwhile
    if (err == 0 && fsetxattr(out, name, value.data(), value.size(), 0) != 0) err = errno;
    if (err != 0) return host_result(err, HostOp::xattr);
  }
  return rc_ok;
}

// Another process that opens the file while the test holds its lease makes
// the host send the lease-break signal, SIGIO, whose default is to end the
// process. The lease goes back at once: the open must not wait, and the
// test's answer stands, since the file was not in use when it was asked.
void give_back_broken_lease(int, siginfo_t* info, void*) {
  int saved = errno;
  if (info != nullptr && info->si_fd >= 0) fcntl(info->si_fd, F_SETLEASE, F_UNLCK);
  errno = saved;
}

void handle_lease_breaks() {
  static const bool installed = [] {
    struct sigaction action = {};
    action.sa_sigaction = give_back_broken_lease;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGIO, &action, nullptr) == 0;
  }();
  (void)installed;
}

// The lease-break signal names the descriptor (si_fd) only when it is set
// explicitly, even to SIGIO itself.
bool take_write_lease(int fd) {
  handle_lease_breaks();
  fcntl(fd, F_SETSIG, SIGIO);
  return fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
}

}  // namespace

// Exclusive use is tested with a write lease: the host refuses it (EAGAIN)
// while any other descriptor of the file is open, in any process. A lease
// needs the file's owner or CAP_LEASE; where it is refused for that, or the
// file system has no leases, the test looks for the locks that this layer
// holds on every file it has open (a read lock per reader, a write lock per
// writer), so that another run of the installer or a companion tool is still
// seen. doc/platform.md tells users the same.
int RealPlatform::open_test(const std::string& path) {
  ResolvedPath file;
  if (int rc = resolve(path, &file); rc != rc_ok) return rc;
  UniqueFd fd;
  struct stat st;
  if (int rc = open_existing(file, &fd, &st); rc != rc_ok) return rc;
  if (options_.use_leases) {
    if (take_write_lease(fd.get())) {
      fcntl(fd.get(), F_SETLEASE, F_UNLCK);
      return rc_ok;
    }
    if (errno == EAGAIN) return rc_sharing_violation;
  }
  return lock_check(fd.get());
}

int RealPlatform::open_read(const std::string& path, std::unique_ptr<File>* file) {
  ResolvedPath resolved;
  if (int rc = resolve(path, &resolved); rc != rc_ok) return rc;
  UniqueFd fd;
  struct stat st;
  if (int rc = open_existing(resolved, &fd, &st); rc != rc_ok) return rc;
  hold_read_lock(fd.get());
  *file = std::make_unique<ReadFile>(std::move(fd));
  return rc_ok;
}

int RealPlatform::open_replace(const std::string& path, std::unique_ptr<File>* file) {
  ResolvedPath target;
  if (int rc = resolve(path, &target); rc != rc_ok) return rc;
  struct stat st;
  if (is_directory(target, &st)) return rc_access_denied;
  auto replacement = std::make_unique<ReplaceFile>();
  if (HostStatus created = replacement->pending()->create(target, options_.unnamed_temp_files); !created.ok())
    return created.rc();
  *file = std::move(replacement);
  return rc_ok;
}

int RealPlatform::copy_file(const std::string& from, const std::string& to) {
  ResolvedPath source;
  if (int rc = resolve(from, &source); rc != rc_ok) return rc;
  UniqueFd in;
  struct stat source_st;
  if (int rc = open_existing(source, &in, &source_st); rc != rc_ok) return rc;
  hold_read_lock(in.get());
  ResolvedPath target;
  if (int rc = resolve(to, &target); rc != rc_ok) return rc;
  struct stat target_st = {};
  if (is_directory(target, &target_st)) return rc_access_denied;
  // A copy onto itself (the same name, another letter for the same
  // directory, another link of the file) would make no second copy, and the
  // caller would take the file for its own safeguard: it is refused, and
  // nothing changes.
  if (target.exists && target_st.st_dev == source_st.st_dev && target_st.st_ino == source_st.st_ino)
    return rc_file_exists;
  PendingFile out;
  if (HostStatus created = out.create(target, options_.unnamed_temp_files); !created.ok())
    return created.rc();
  if (int rc = copy_content(in.get(), out.fd()); rc != rc_ok) return rc;
  if (int rc = copy_user_xattrs(in.get(), out.fd()); rc != rc_ok) return rc;
  if (fchmod(out.fd(), source_st.st_mode & 07777) != 0) return host_result(errno, HostOp::file);
  return out.commit().rc();
}

int RealPlatform::delete_file(const std::string& path) {
  ResolvedPath file;
  if (int rc = resolve(path, &file); rc != rc_ok) return rc;
  if (!file.exists) return rc_file_not_found;
  if (file.is_root()) return rc_access_denied;
  UniqueFd parent;
  int err = open_in_root(file.root.get(), file.parent_relative(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0,
                         &parent);
  if (err != 0) return host_result(err, HostOp::walk);
  if (unlinkat(parent.get(), file.leaf().c_str(), 0) != 0) return host_result(errno, HostOp::file);
  // The file is gone whatever the flush says; the flush makes a power loss
  // leave it gone too, so that the disk holds what the run reported.
  (void)flush_directory(parent.get());
  return rc_ok;
}

int RealPlatform::has_entry(const std::string& path, bool* named) {
  ResolvedPath resolved;
  if (int rc = resolve(path, &resolved); rc != rc_ok) return rc;
  *named = resolved.exists;
  return rc_ok;
}

int RealPlatform::same_entry(const std::string& a, const std::string& b, bool* same) {
  ResolvedPath first, second;
  struct stat first_st, second_st;
  if (int rc = resolve(a, &first); rc != rc_ok) return rc;
  if (int rc = identify(first, &first_st); rc != rc_ok) return rc;
  if (int rc = resolve(b, &second); rc != rc_ok) return rc;
  if (int rc = identify(second, &second_st); rc != rc_ok) return rc;
  *same = first_st.st_dev == second_st.st_dev && first_st.st_ino == second_st.st_ino;
  return rc_ok;
}

}  // namespace qrb
