/*
 * Starts another program and gathers what it prints. The parent makes a pipe and forks; the child
 * puts /dev/null and the pipe's write end in place of its standard input and output, then calls
 * execv. The parent reads to the end of the output before it reaps the child.
 */
#include "host/run_program.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace qrb::tools {

std::string program_beside_self(const std::string& name) {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return name;
  std::string self(path, static_cast<std::size_t>(n));
  std::size_t slash = self.rfind('/');
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the result is the name alone.
  return self.substr(0, slash + 1) + name;
}

HostStatus run_collecting_output(const std::string& path, const std::vector<std::string>& args,
                                 std::string* out, int* status) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return HostStatus::from_errno(errno, HostOp::other, "cannot make a pipe");
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    int err = errno;
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return HostStatus::from_errno(err, HostOp::other, "cannot start");
  }
  if (pid == 0) {
    int null_in = open("/dev/null", O_RDONLY);
    if (null_in < 0 || dup2(null_in, 0) < 0 || dup2(pipe_fds[1], 1) < 0) _exit(127);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  // The parent's own write end has to go first: while it is open, read would never report the end
  // of the output.
  close(pipe_fds[1]);
  char buf[4096];
  for (;;) {
    ssize_t got = read(pipe_fds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    out->append(buf, static_cast<std::size_t>(got));
  }
  close(pipe_fds[0]);
  int wstatus = 0;
  // Waiting comes after the pipe is drained, since a child with more output than the pipe holds
  // would block and never exit.
  while (waitpid(pid, &wstatus, 0) < 0)
    if (errno != EINTR) return HostStatus::from_errno(errno, HostOp::other, "cannot wait for it");
  *status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return HostStatus();
}

}  // namespace qrb::tools
