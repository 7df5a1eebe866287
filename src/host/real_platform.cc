#include "host/real_platform.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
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
#include "host/lock_holder.h"
#include "host/qrb_path.h"
#include "host/real_platform_replace.h"
#include "host/xattrs.h"

namespace qrb {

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
    // The tools that the installer runs read the table again, from a
    // module's directory: a relative name must lead them to this one.
    const char* name = std::getenv(drive_table_variable);
    char cwd[4096];
    if (name != nullptr && name[0] != '\0' && name[0] != '/' && getcwd(cwd, sizeof cwd) != nullptr)
      setenv(drive_table_variable, (std::string(cwd) + "/" + name).c_str(), 1);
    if (HostStatus loaded = load_drive_table(std::getenv(drive_table_variable), table.get(),
                                             options_.fallback_drive_table);
        !loaded.ok())
      drive_table_failed(loaded.reason());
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
            host_reason(err) + ")\n";
  console_->flush();  // after what the program said so far, on a shared terminal
  ssize_t ignored = write(options_.hint_out, hint.data(), hint.size());
  (void)ignored;
}

// The run that is shut out says only that another installation runs; which
// program and process hold the target, and since when, is for whoever
// looks into it, on the hint stream.
void RealPlatform::hint_lock_holder(const std::string& path, int dir_fd) {
  std::string holder = install_lock_holder(dir_fd);
  if (holder.empty()) return;
  std::string hint = std::string(program_invocation_short_name) + ": " + path;
  if (std::string host = host_path_of(dir_fd); !host.empty()) hint += " (" + host + ")";
  hint += " is held by " + holder + "\n";
  console_->flush();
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
  UniqueFd parent;
  int err = open_in_root(dir.root.get(), dir.parent_relative(), O_PATH | O_DIRECTORY | O_CLOEXEC,
                         0, &parent);
  if (dir.exists) {
    // It may be one that an earlier run made just before a power cut took
    // the flush of its name: flush that again before the caller fills it.
    if (err == 0) (void)flush_directory(parent.get());
    return rc_file_exists;
  }
  if (err != 0) return host_result(err, HostOp::walk);
  if (mkdirat(parent.get(), dir.leaf().c_str(), 0777) != 0) return host_result(errno, HostOp::file);
  return flush_new_directory(parent.get(), dir.leaf()).rc();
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
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    int lock_err = errno;
    if (lock_err == EWOULDBLOCK) hint_lock_holder(path, fd.get());
    return host_result(lock_err, HostOp::lock);
  }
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

std::string RealPlatform::host_name(const std::string& path) {
  ResolvedPath resolved;
  if (resolve(path, &resolved) != rc_ok) return "";
  std::string host = host_path_of(resolved.root.get());
  if (host.empty() || resolved.is_root()) return host;
  return (host == "/" ? "" : host) + "/" + resolved.relative();
}

int RealPlatform::append_file(const std::string& path, std::string_view bytes) {
  ResolvedPath resolved;
  if (int rc = resolve(path, &resolved); rc != rc_ok) return rc;
  bool created = !resolved.exists;
  UniqueFd fd;
  int err = open_in_root(resolved.root.get(), resolved.relative(),
                         O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666,
                         &fd);
  if (err != 0) return host_result(err, HostOp::file);
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return rc_access_denied;
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return host_result(n < 0 ? errno : ENOSPC, HostOp::write);
    done += static_cast<std::size_t>(n);
  }
  if (fdatasync(fd.get()) != 0) return host_result(errno, HostOp::write);
  if (created) {
    // A new file is durable once its directory entry is.
    UniqueFd dir;
    if (open_in_root(resolved.root.get(), resolved.parent_relative(),
                     O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, &dir) == 0)
      fsync(dir.get());
  }
  return rc_ok;
}

int RealPlatform::file_traits(const std::string& path, std::uint32_t* mode,
                              AttributeList* attributes) {
  ResolvedPath resolved;
  if (int rc = resolve(path, &resolved); rc != rc_ok) return rc;
  if (!resolved.exists) return rc_file_not_found;
  UniqueFd fd;
  int err = open_in_root(resolved.root.get(), resolved.relative(),
                         O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0, &fd);
  if (err != 0) return host_result(err, HostOp::file);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return host_result(errno, HostOp::file);
  *mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  tools::XattrList list;
  if (HostStatus read = tools::read_user_xattrs(fd.get(), &list); !read.ok()) return read.rc();
  attributes->clear();
  for (tools::Xattr& a : list) attributes->emplace_back(std::move(a.name), std::move(a.value));
  return rc_ok;
}

void RealPlatform::write_hint(std::string_view line) {
  std::string hint = std::string(program_invocation_short_name) + ": ";
  hint += line;
  hint += "\n";
  console_->flush();  // after what the program said so far, on a shared terminal
  ssize_t ignored = write(options_.hint_out, hint.data(), hint.size());
  (void)ignored;
}

}  // namespace qrb
