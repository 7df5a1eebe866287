#include "host/real_platform.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/result_codes.h"
#include "host/drive_table.h"
#include "host/host_command.h"
#include "host/host_console.h"
#include "host/qrb_path.h"

namespace qrb {

// Host errors and the result codes they become. The operation decides where
// one errno means different things:
//   errno                      result code
//   ENOENT                     2 file not found; 3 for a directory on the way;
//                              21 for a drive's mapped directory (no medium)
//   ENOTDIR, ELOOP             3 path not found; 21 for a drive's mapped directory
//   EACCES, EPERM, EISDIR      5 access denied; 33 when taking a lock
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

RealPlatform::RealPlatform() : RealPlatform(RealPlatformOptions()) {}

RealPlatform::RealPlatform(const RealPlatformOptions& options)
    : options_(options),
      paths_(std::make_unique<PathState>()),
      console_(std::make_unique<HostConsole>(options.console_in, options.console_out)) {}

RealPlatform::~RealPlatform() = default;

void RealPlatform::drive_table_failed(const std::string& line) {
  console_->write(line + "\n");
  console_->flush();
  std::exit(0);
}

const DriveEntry* RealPlatform::drive_entry(int drive) {
  if (!table_) {
    auto table = std::make_unique<DriveTable>();
    std::string error;
    // The tools that the installer runs read the table again, from a
    // module's directory: a relative name must lead them to this one.
    const char* name = std::getenv(drive_table_variable);
    char cwd[4096];
    if (name != nullptr && name[0] != '\0' && name[0] != '/' && getcwd(cwd, sizeof cwd) != nullptr)
      setenv(drive_table_variable, (std::string(cwd) + "/" + name).c_str(), 1);
    if (!load_drive_table(std::getenv(drive_table_variable), table.get(), &error,
                          options_.fallback_drive_table))
      drive_table_failed(error);
    table_ = std::move(table);
  }
  return table_->find(drive);
}

// The installer's messages say only that a drive cannot be used; which
// table line is behind it is for whoever keeps the table, so it goes to the
// hint stream, once per drive, since a drive waiting for a diskette is
// asked again and again.
void RealPlatform::hint_unusable_drive(int drive, const DriveEntry* entry, int err) {
  std::uint32_t bit = std::uint32_t{1} << drive;
  if ((hinted_drives_ & bit) != 0) return;
  hinted_drives_ |= bit;
  std::string letter = std::string(1, static_cast<char>('A' + drive - 1)) + ":";
  std::string hint = std::string(program_invocation_short_name) + ": drive " + letter;
  if (entry == nullptr)
    hint += " is not in the drive table " + table_->path + "\n";
  else
    hint += " is mapped on line " + std::to_string(entry->line) + " of the drive table " +
            table_->path + " to " + entry->host_dir + ", which cannot be opened (" +
            std::strerror(err) + ")\n";
  console_->flush();  // after what the program said so far, on a shared terminal
  ssize_t ignored = write(options_.hint_out, hint.data(), hint.size());
  (void)ignored;
}

// The mapped directory is opened afresh for every operation: the medium in
// a drive may have been changed since the last one.
int RealPlatform::open_drive_root(int drive, ResolvedPath* resolved) {
  const DriveEntry* entry = drive_entry(drive);
  if (entry == nullptr) {
    if (drive >= 1 && drive <= 26) hint_unusable_drive(drive, nullptr, 0);
    return rc_invalid_drive;
  }
  UniqueFd root(open(entry->host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) {
    int err = errno;
    hint_unusable_drive(drive, entry, err);
    return host_result(err, HostOp::drive);
  }
  resolved->root = std::move(root);
  resolved->drive = drive;
  return rc_ok;
}

int RealPlatform::resolve(const std::string& path, ResolvedPath* resolved) {
  QrbLocation location;
  if (int rc = locate_qrb_path(path, *paths_, &location); rc != rc_ok) return rc;
  if (int rc = open_drive_root(location.drive, resolved); rc != rc_ok) return rc;
  return match_location(resolved->root.get(), location, resolved);
}

int RealPlatform::set_default_drive(int drive) {
  ResolvedPath root;
  if (int rc = open_drive_root(drive, &root); rc != rc_ok) return rc;
  paths_->current_drive = drive;
  return rc_ok;
}

int RealPlatform::set_current_directory(const std::string& path) {
  ResolvedPath dir;
  if (int rc = resolve(path, &dir); rc != rc_ok) return rc;
  if (!dir.exists) return rc_path_not_found;
  UniqueFd fd;
  int err = open_in_root(dir.root.get(), dir.relative(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0, &fd);
  if (err != 0) return host_result(err, HostOp::walk);
  paths_->current_dirs[static_cast<std::size_t>(dir.drive)] = dir.names;
  return rc_ok;
}

int RealPlatform::create_directory(const std::string& path) {
  ResolvedPath dir;
  if (int rc = resolve(path, &dir); rc != rc_ok) return rc;
  if (dir.exists) return rc_file_exists;
  UniqueFd parent;
  int err = open_in_root(dir.root.get(), dir.parent_relative(), O_PATH | O_DIRECTORY | O_CLOEXEC,
                         0, &parent);
  if (err != 0) return host_result(err, HostOp::walk);
  if (mkdirat(parent.get(), dir.leaf().c_str(), 0777) != 0) return host_result(errno, HostOp::file);
  return rc_ok;
}

namespace {

// Descriptors that every program run_command starts keeps open. Never
// destroyed: a lock held in a static may be released while the process
// exits, after the statics made later are gone.
std::vector<int>& descriptors_for_programs() {
  static auto* fds = new std::vector<int>;
  return *fds;
}

// flock on the directory itself: no lock file to leave behind, and a run
// that crashed releases it with its processes. The programs the run starts
// hold the same open directory, so the lock lasts until the last process of
// the run has ended: a tool still writing after the installer died keeps
// the next run out until it is gone.
class DirectoryLock : public Lock {
 public:
  explicit DirectoryLock(UniqueFd fd) : fd_(std::move(fd)) {
    descriptors_for_programs().push_back(fd_.get());
  }
  ~DirectoryLock() override {
    std::vector<int>& fds = descriptors_for_programs();
    fds.erase(std::remove(fds.begin(), fds.end(), fd_.get()), fds.end());
  }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  UniqueFd fd_;
};

}  // namespace

int RealPlatform::lock_install_directory(const std::string& path, std::unique_ptr<Lock>* lock) {
  ResolvedPath dir;
  if (int rc = resolve(path, &dir); rc != rc_ok) return rc;
  if (!dir.exists) return rc_path_not_found;
  UniqueFd fd;
  int err =
      open_in_root(dir.root.get(), dir.relative(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, &fd);
  if (err != 0) return host_result(err, HostOp::walk);
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return host_result(errno, HostOp::lock);
  *lock = std::make_unique<DirectoryLock>(std::move(fd));
  return rc_ok;
}

// The first candidate name that is an executable file. 127 when none is
// there, 126 when one is there but cannot be run. The candidates differ in
// their last name only, so their directory is matched once for them all.
int RealPlatform::find_program(const std::string& word, std::string* host_path) {
  int status = command_not_found_status;
  struct {
    bool matched = false;
    QrbLocation location;
    ResolvedPath path;
    UniqueFd fd;
  } dir;
  auto open_directory = [this, &dir](QrbLocation location) {
    dir.matched = true;
    dir.location = std::move(location);
    dir.fd.reset();
    if (open_drive_root(dir.location.drive, &dir.path) != rc_ok ||
        match_location(dir.path.root.get(), dir.location, &dir.path) != rc_ok || !dir.path.exists)
      return;
    // A directory that may be searched but not read still gives its
    // programs spelled exactly.
    if (open_in_root(dir.path.root.get(), dir.path.relative(), O_RDONLY | O_DIRECTORY | O_CLOEXEC,
                     0, &dir.fd) == EACCES)
      open_in_root(dir.path.root.get(), dir.path.relative(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0,
                   &dir.fd);
  };
  for (const std::string& name : program_candidates(word)) {
    QrbLocation location;
    if (locate_qrb_path(name, *paths_, &location) != rc_ok || location.parts.empty()) continue;
    std::string leaf = std::move(location.parts.back());
    location.parts.pop_back();
    bool same_directory = dir.matched && dir.location.drive == location.drive &&
                          dir.location.parts == location.parts;
    if (!same_directory) open_directory(std::move(location));
    std::string found;
    int err = 0;
    if (!dir.fd.valid() || !find_entry(dir.fd.get(), leaf, &found, &err)) continue;
    dir.path.names.push_back(found);
    UniqueFd fd;
    struct stat st;
    bool is_file =
        open_in_root(dir.path.root.get(), dir.path.relative(), O_PATH | O_CLOEXEC, 0, &fd) == 0 &&
        fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
    dir.path.names.pop_back();
    if (!is_file) continue;
    if ((st.st_mode & 0111) == 0) {
      status = command_cannot_start_status;
      continue;
    }
    *host_path = host_path_of(fd.get());
    return host_path->empty() ? command_cannot_start_status : 0;
  }
  return status;
}

int RealPlatform::run_command(const std::string& line) {
  std::vector<std::string> words = split_command_words(line);
  if (words.empty()) return command_not_found_status;
  std::string program;
  if (int status = find_program(words[0], &program); status != 0) return status;
  QrbLocation here{paths_->current_drive,
                   paths_->current_dirs[static_cast<std::size_t>(paths_->current_drive)]};
  ResolvedPath cwd;
  UniqueFd cwd_fd;
  if (open_drive_root(here.drive, &cwd) != rc_ok ||
      match_location(cwd.root.get(), here, &cwd) != rc_ok || !cwd.exists ||
      open_in_root(cwd.root.get(), cwd.relative(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0, &cwd_fd) != 0)
    return command_cannot_start_status;
  console_->flush();
  return spawn_and_wait(program, words, cwd_fd.get(), descriptors_for_programs());
}

void prepare_installer_process() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

void RealPlatform::write_console(std::string_view text) { console_->write(text); }
void RealPlatform::flush_console() { console_->flush(); }
int RealPlatform::read_char() { return console_->read_char(); }
bool RealPlatform::read_line(std::string* line) { return console_->read_line(line); }
void RealPlatform::discard_pending_input() { console_->discard_pending_input(); }

}  // namespace qrb
