/*
 * Starts child processes for tests, gathers what they write and turns their wait status into a
 * shell-style number. Programs on pipes are served by one poll loop that feeds input, drains both
 * outputs and reaps the child, so no side can block another for good. Programs on a
 * pseudo-terminal keep their raw output in the session, and waiting for text, typing and waiting
 * for the exit each pump the terminal to keep the program moving. Children that run test code are
 * forked directly and report through pipes. The loops measure time on a steady clock, so a change
 * of the system time does not move a deadline.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host_files.h"
#include "temp_tree.h"

namespace qrb::support {

using Clock = std::chrono::steady_clock;

namespace {

// A program that ends before it has read all its input must not take the
// test down with it: writes to its pipe fail with EPIPE instead.
struct IgnoreSigpipe {
  // Runs during static initialisation, before any test. An ignored signal stays ignored across
  // exec, so the programs started here inherit the setting.
  IgnoreSigpipe() { signal(SIGPIPE, SIG_IGN); }
} ignore_sigpipe;

// Never negative, because poll takes a negative timeout as no limit. Fractions are cut off: 0.9 ms
// left gives 0, and poll then returns at once.
int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Reads what is available on `fd` into *out; false at the end of the data.
bool drain(int fd, std::string* out) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      out->append(buf, static_cast<std::size_t>(n));
      continue;
    }
    // The descriptor must be non-blocking: EAGAIN is how the loop learns that nothing more is
    // there for now.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    return false;  // 0: end; EIO on a pty whose other side closed
  }
}

}  // namespace

// The pointers go stale when a string changes or the vector goes away, so the caller keeps it
// untouched until the exec is done.
std::vector<char*> c_strings(std::vector<std::string>* strings) {
  std::vector<char*> out;
  for (std::string& s : *strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// For example, a program ended by SIGKILL (9) gives 137, the same number as a plain exit with 137.
int exit_status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

std::string run_in_child_writing(const std::function<void(int fd)>& body, int* status) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    body(fds[1]);
    // _exit skips the exit handlers and the flushing of stdio buffers that the child copied from
    // the test.
    _exit(99);
  }
  // While the parent held a write end itself, the read loop below would never see the end of the
  // data.
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  // Reaped only after the pipe is read to its end; a child with more output than the pipe holds
  // would otherwise block and never exit.
  waitpid(pid, status, 0);
  return out;
}

std::string run_in_child(const std::function<void()>& body, int* status) {
  return run_in_child_writing(
      [&](int fd) {
        dup2(fd, 1);
        close(fd);
        body();
      },
      status);
}

RunResult run_process(const std::string& binary, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, const std::string& cwd,
                      std::string_view stdin_text, std::chrono::milliseconds timeout) {
  RunResult result;
  std::vector<std::string> argv_s{binary};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<std::string> env_s = env;
  std::vector<char*> argv = c_strings(&argv_s);
  std::vector<char*> envp = c_strings(&env_s);

  int in[2], out[2], err[2];
  // Close-on-exec keeps the pipe's original ends out of the program; the copies made by dup2 lack
  // the flag and survive. A program that inherited in[1] would never see the end of its own input.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's pid, which is what lets the timeout below
  // kill by -pid.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, binary.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // posix_spawn returns the error number itself, so rc is reported and not errno. The status stays
  // -1.
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << binary << ": " << std::strerror(rc);
    close(in[1]);
    close(out[0]);
    close(err[0]);
    return result;
  }
  // Draining reads until EAGAIN, and a blocking write of long input could hang while the program
  // waits for its output to be read.
  for (int fd : {in[1], out[0], err[0]}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

  std::size_t written = 0;
  int in_fd = in[1];
  if (stdin_text.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  bool out_open = true, err_open = true, reaped = false;
  int wait_status = 0;
  struct rusage usage = {};
  Clock::time_point deadline = Clock::now() + timeout;
  Clock::time_point reaped_at{};
  // Ends normally once both outputs are at their end and the child is reaped; either may come
  // first.
  while (out_open || err_open || !reaped) {
    if (!reaped && wait4(pid, &wait_status, WNOHANG, &usage) == pid) {
      reaped = true;
      reaped_at = Clock::now();
    }
    // A grandchild may keep the pipes open after the program ended.
    if (reaped && Clock::now() - reaped_at > std::chrono::seconds(2)) break;
    if (Clock::now() >= deadline) {
      result.timed_out = true;
      break;
    }
    // poll skips an entry with a negative descriptor and leaves its revents 0, so closed streams
    // need no special case.
    pollfd fds[3] = {{out_open ? out[0] : -1, POLLIN, 0},
                     {err_open ? err[0] : -1, POLLIN, 0},
                     {in_fd, POLLOUT, 0}};
    // Once the pipes are closed only the exit is awaited: look often.
    poll(fds, 3, std::min(ms_left(deadline), out_open || err_open ? 50 : 2));
    // Any event counts, not just POLLIN: a pipe closed with nothing left to read reports only
    // POLLHUP.
    if (out_open && fds[0].revents) out_open = drain(out[0], &result.out);
    if (err_open && fds[1].revents) err_open = drain(err[0], &result.err);
    if (in_fd >= 0 && fds[2].revents) {
      ssize_t n = write(in_fd, stdin_text.data() + written, stdin_text.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // Closing after the last byte gives the program its end of input. An error such as EPIPE
      // drops the rest of the text without failing the test.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == stdin_text.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
  // The negative pid reaches grandchildren too. If the child was reaped earlier, wait4 fails here
  // and the status already stored stands.
  if (result.timed_out) {
    kill(-pid, SIGKILL);
    wait4(pid, &wait_status, 0, &usage);
    ADD_FAILURE() << binary << " did not end within "
                  << std::chrono::duration_cast<std::chrono::seconds>(timeout).count()
                  << " s and was killed; output so far:\n"
                  << result.out;
  }
  if (in_fd >= 0) close(in_fd);
  close(out[0]);
  close(err[0]);
  result.status = exit_status_of(wait_status);
  result.peak_rss_kib = usage.ru_maxrss;
  return result;
}

// When setup fails, pid_ stays -1, so running() is false and wait_exit returns -1.
PtySession::PtySession(const std::string& binary, const std::vector<std::string>& args,
                       const std::vector<std::string>& env, const std::string& cwd) {
  // O_NOCTTY keeps the terminal from becoming the test's own controlling terminal.
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char slave_name[128];
  if (master_ < 0 || grantpt(master_) || unlockpt(master_) ||
      ptsname_r(master_, slave_name, sizeof slave_name)) {
    ADD_FAILURE() << "cannot open a pseudo-terminal: " << std::strerror(errno);
    return;
  }
  std::vector<std::string> argv_s{binary};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<std::string> env_s = env;
  std::vector<char*> argv = c_strings(&argv_s);
  std::vector<char*> envp = c_strings(&env_s);
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    setsid();
    int slave = open(slave_name, O_RDWR);
    if (slave < 0) _exit(126);
    // The new session from setsid has no controlling terminal; this makes it the slave, so
    // /dev/tty opens it and typed control characters can raise signals.
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    // If the slave landed on 0, 1 or 2, closing it would take away a standard stream.
    if (slave > 2) close(slave);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(binary.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return;
  }
  pid_ = pid;
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtySession::~PtySession() {
  kill_child();
  if (master_ >= 0) close(master_);
}

// Setting pid_ to -1 after reaping makes a second call harmless and keeps a reused pid from being
// signalled.
void PtySession::kill_child() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int wait_status = 0;
  waitpid(pid_, &wait_status, 0);
  status_ = exit_status_of(wait_status);
  pid_ = -1;
}

// A timeout without output also returns true; only the end of the terminal or a missing master
// gives false.
bool PtySession::pump(int timeout_ms) {
  if (master_ < 0) return false;
  pollfd fd{master_, POLLIN, 0};
  poll(&fd, 1, timeout_ms);
  if (!fd.revents) return true;
  return drain(master_, &raw_);
}

std::string PtySession::transcript() const {
  std::string out;
  for (std::size_t i = 0; i < raw_.size(); ++i) {
    // Only a '\r' right before '\n' is dropped: "50%\r60%\r\n" becomes "50%\r60%\n", so lines
    // rewritten in place remain visible.
    if (raw_[i] == '\r' && i + 1 < raw_.size() && raw_[i + 1] == '\n') continue;
    out += raw_[i];
  }
  return out;
}

bool PtySession::expect(std::string_view text, std::chrono::milliseconds timeout) {
  Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    std::string now = transcript();
    std::size_t at = now.find(text, matched_);
    if (at != std::string::npos) {
      // An offset into the transcript, not into raw_. The next call searches from here, so texts
      // must be expected in the order they appear.
      matched_ = at + text.size();
      return true;
    }
    bool open = pump(std::min(ms_left(deadline), 50));
    // At the end of the output the loop goes round once more if the last pump added text, so the
    // final words are still searched.
    if (Clock::now() >= deadline || (!open && transcript() == now)) break;
  }
  ADD_FAILURE() << "expected \"" << text << "\" in the output; transcript:\n" << transcript();
  kill_child();
  return false;
}

void PtySession::send(std::string_view line) {
  send_raw(std::string(line) + "\n");
}

// When the terminal takes no more input, its output is pumped before the next try, since the
// program may be stuck writing and not reading.
void PtySession::send_raw(std::string_view bytes) {
  std::size_t done = 0;
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
  while (done < bytes.size() && Clock::now() < deadline) {
    ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0)
      done += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EAGAIN && errno != EINTR)
      break;
    else
      pump(10);
  }
  if (done < bytes.size()) ADD_FAILURE() << "cannot type into the terminal";
}

// Output is pumped while waiting, because a program blocked on a full terminal would never exit.
int PtySession::wait_exit(std::chrono::milliseconds timeout) {
  Clock::time_point deadline = Clock::now() + timeout;
  while (pid_ > 0) {
    int wait_status = 0;
    if (waitpid(pid_, &wait_status, WNOHANG) == pid_) {
      status_ = exit_status_of(wait_status);
      pid_ = -1;
      break;
    }
    if (Clock::now() >= deadline) {
      ADD_FAILURE() << "program did not end within " << timeout.count()
                    << " ms and was killed; transcript:\n"
                    << transcript();
      kill_child();
      break;
    }
    pump(std::min(ms_left(deadline), 50));
  }
  // Collects what was written just before the exit. It also stops when nothing is pending, as
  // another process may still hold the terminal open.
  while (pump(50)) {
    pollfd fd{master_, POLLIN, 0};
    if (poll(&fd, 1, 0) <= 0) break;
  }
  return status_;
}

bool process_alive(int pid) {
  std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  if (!host_exists(stat)) return false;
  std::string text;
  {
    int fd = open(stat.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    // The process may vanish between the check and the read; that counts as gone.
    if (n <= 0) return false;
    text.assign(buf, static_cast<std::size_t>(n));
  }
  // "pid (name) S ...": the state follows the name's closing parenthesis.
  std::size_t close_paren = text.rfind(')');
  // The search runs from the end because a name may itself contain ')': in "12 (a) b) S 1" the
  // last one is at 8 and the state at 10.
  if (close_paren == std::string::npos || close_paren + 2 >= text.size()) return false;
  char state = text[close_paren + 2];
  return state != 'Z' && state != 'X';
}

bool wait_until_gone(int pid, std::chrono::milliseconds timeout) {
  Clock::time_point deadline = Clock::now() + timeout;
  while (process_alive(pid)) {
    if (Clock::now() >= deadline) {
      ADD_FAILURE() << "process " << pid << " still runs after " << timeout.count() << " ms";
      return false;
    }
    usleep(10 * 1000);
  }
  return true;
}

// The child reports on `ready` and then waits on `go`. The constructor returns only after the
// report, so the file is already open when the test continues.
FileHolder::FileHolder(const std::function<bool()>& open_it) {
  int ready[2], go[2];
  if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    close(ready[0]);
    // With its own copy of the write end open, the child would never see the pipe close.
    close(go[1]);
    char c = open_it() ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(1);
    // Holds on until the holder goes, or the test's process with it.
    (void)!read(go[0], &c, 1);
    _exit(0);
  }
  close(ready[1]);
  close(go[0]);
  go_ = go[1];
  char c = 'n';
  // A child that dies before reporting gives a read of 0 bytes, which fails the test as well.
  if (pid_ < 0 || read(ready[0], &c, 1) != 1 || c != 'y') ADD_FAILURE() << "cannot hold the file open";
  close(ready[0]);
}

// The descriptor is left open on purpose: it lasts as long as the child, and that is the hold.
FileHolder::FileHolder(const std::string& host_path)
    : FileHolder([&host_path] { return open(host_path.c_str(), O_RDONLY) >= 0; }) {}

// A holder forked later keeps this one's pipe open as well, so the child is
// killed rather than told by the pipe; the pipe ends it when the test's
// process dies first.
FileHolder::~FileHolder() {
  if (go_ >= 0) close(go_);
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

// Inside single quotes only the quote itself is special, so it closes, adds an escaped quote and
// reopens: it's becomes 'it'\''s'. An empty string becomes ''.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string host_sha256(std::string_view bytes) {
  TempTree tree("qrbdigest");
  tree.put("in", std::string(bytes));
  RunResult r = run_process("/usr/bin/sha256sum", {tree.path("in")}, {}, tree.root(), "",
                            std::chrono::seconds(20));
  EXPECT_EQ(r.status, 0) << r.err;
  // sha256sum prints 64 hex digits before the file name.
  return r.out.substr(0, 64);
}

std::string strace_binary() {
  for (const char* candidate : {"/usr/bin/strace", "/bin/strace", "/usr/local/bin/strace"})
    if (access(candidate, X_OK) == 0) return candidate;
  return "";
}

std::string asan_options_under_strace() {
  const char* options = std::getenv("ASAN_OPTIONS");
  // Put last so that it overrides an earlier detect_leaks in the same list.
  return std::string(options != nullptr && *options ? options : "") + ":detect_leaks=0";
}

}  // namespace qrb::support
