#include "host/host_command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace qrb {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool has_extension(const std::string& word) {
  std::size_t start = word.find_last_of("\\/:");
  start = start == std::string::npos ? 0 : start + 1;
  // A leading dot names a file, it does not start an extension.
  std::size_t dot = word.find('.', start);
  return dot != std::string::npos && dot > start;
}

int exit_status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return command_signal_status_base + WTERMSIG(wait_status);
  return command_cannot_start_status;
}

void close_pipe(int fds[2]) {
  for (int i = 0; i < 2; ++i)
    if (fds[i] >= 0) close(fds[i]);
}

// The child between fork and exec: only async-signal-safe calls. Its exec
// error goes back through `report_fd`, which the exec closes on success.
[[noreturn]] void become_program(const char* program, char* const* argv, int cwd_fd,
                                 const std::vector<int>& inherited_fds, pid_t parent,
                                 int report_fd) {
  // A program of this run ends with the run: killed the moment the installer
  // dies, so that nothing goes on changing a module that no run will record.
  // The installer may have died before the death signal was armed; then the
  // parent is another process already.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(command_cannot_start_status);
  // The installer ignores a closed console and handles the lease break; the
  // program starts with the host's usual signal handling and decides itself.
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, nullptr);
  sigaction(SIGIO, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int fd : inherited_fds) fcntl(fd, F_SETFD, 0);
  int err = 0;
  if (fchdir(cwd_fd) != 0) {
    err = errno;
  } else {
    execve(program, argv, environ);
    err = errno;
  }
  ssize_t ignored = write(report_fd, &err, sizeof err);
  (void)ignored;
  _exit(command_cannot_start_status);
}

// The errno with which the child's exec failed, or 0 once it has started
// the program (the report pipe closed on exec).
int start_error(int report_fd) {
  int err = 0;
  for (;;) {
    ssize_t n = read(report_fd, &err, sizeof err);
    if (n < 0 && errno == EINTR) continue;
    return n == static_cast<ssize_t>(sizeof err) ? err : 0;
  }
}

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

std::vector<std::string> split_command_words(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    if (is_blank(line[i])) { ++i; continue; }
    std::size_t end = i;
    while (end < line.size() && !is_blank(line[end])) ++end;
    words.emplace_back(line.substr(i, end - i));
    i = end;
  }
  return words;
}

std::vector<std::string> program_candidates(const std::string& word) {
  std::vector<std::string> names{word};
  if (!has_extension(word))
    for (const char* extension : {".EXE", ".CMD", ".COM"}) names.push_back(word + extension);
  return names;
}

// fork and exec rather than posix_spawn: the death signal has to be armed
// in the child itself, after the fork and before the exec.
int spawn_and_wait(const std::string& program, const std::vector<std::string>& args, int cwd_fd,
                   const std::vector<int>& inherited_fds) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int report[2] = {-1, -1};
  if (pipe2(report, O_CLOEXEC) != 0) return command_cannot_start_status;
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) become_program(program.c_str(), argv.data(), cwd_fd, inherited_fds, parent, report[1]);
  close(report[1]);
  report[1] = -1;
  if (pid < 0) {
    close_pipe(report);
    return command_cannot_start_status;
  }
  int err = start_error(report[0]);
  close_pipe(report);
  int status = wait_for(pid);
  if (err != 0) return err == ENOENT ? command_not_found_status : command_cannot_start_status;
  if (status < 0) return command_cannot_start_status;
  return exit_status_of(status);
}

}  // namespace qrb
