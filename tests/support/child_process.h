#pragma once

// Child processes for the tests: code run in a forked child, programs run
// with piped standard streams and a timeout or on a pseudo-terminal, a
// process that holds a file open, and the look-ups that tracing runs need.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qrb::support {

// Runs `body` in a forked child and returns what the child wrote to the
// descriptor it is given (the write end of a pipe) until it ended; *status
// is the child's wait status. A body that returns ends the child with
// status 99.
std::string run_in_child_writing(const std::function<void(int fd)>& body, int* status);
// The same with the child's standard output on the pipe.
std::string run_in_child(const std::function<void()>& body, int* status);

// argv or envp for exec: pointers into `strings`, then a null pointer.
std::vector<char*> c_strings(std::vector<std::string>* strings);
// A wait status as a shell tells it: the exit status, 128 + signal when
// killed, -1 otherwise.
int exit_status_of(int wait_status);

struct RunResult {
  std::string out;   // stdout, whole
  std::string err;   // stderr, whole
  int status = -1;   // exit status; 128 + signal when killed
  bool timed_out = false;
  // The peak resident memory of the child (ru_maxrss of wait4). Until its
  // exec the child shares the test's memory, so a test that holds much
  // itself sees that figure here.
  long peak_rss_kib = 0;
};

// Runs `binary` (a host path) with `args`, environment `env` ("NAME=value")
// and working directory `cwd`, in a process group of its own, with stdin
// from a pipe carrying `stdin_text`, then closed. A program that has not
// ended after `timeout` is killed with its group, and the test fails: no
// prompt may wait for ever.
RunResult run_process(const std::string& binary, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, const std::string& cwd,
                      std::string_view stdin_text, std::chrono::milliseconds timeout);

// A program on a pseudo-terminal. The transcript holds everything the
// program wrote, the terminal's echo of sent lines included, with \r\n
// turned into \n.
class PtySession {
 public:
  PtySession(const std::string& binary, const std::vector<std::string>& args,
             const std::vector<std::string>& env, const std::string& cwd);
  ~PtySession();  // kills the program if it still runs
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Waits until the output after the previous match contains `text`. On a
  // timeout the test fails, the program is killed and false is returned.
  bool expect(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Types `line` and a newline (or the bytes as given).
  void send(std::string_view line);
  void send_raw(std::string_view bytes);
  // Waits for the program to end; its status, 128 + signal when killed.
  int wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::string transcript() const;
  bool running() const { return pid_ > 0; }
  int pid() const { return pid_; }

 private:
  bool pump(int timeout_ms);  // reads available output; false at end
  void kill_child();
  int master_ = -1;
  int pid_ = -1;
  int status_ = -1;
  std::string raw_;
  std::size_t matched_ = 0;
};

// A child process that holds a file open, the way a program of another
// session would, until the holder is destroyed. `open_it` runs in the
// child and says whether it got the file; the test fails when it did not.
class FileHolder {
 public:
  explicit FileHolder(const std::function<bool()>& open_it);
  // Holds the host file `host_path` open for reading.
  explicit FileHolder(const std::string& host_path);
  ~FileHolder();
  FileHolder(const FileHolder&) = delete;
  FileHolder& operator=(const FileHolder&) = delete;

 private:
  int go_ = -1;  // the child ends when this, its pipe's write end, closes
  int pid_ = -1;
};

// Whether process `pid` still runs: it exists and is not a zombie (whose
// descriptors, and the locks on them, are gone already).
bool process_alive(int pid);
// Waits until process `pid` no longer runs; false, with the test failed,
// when it still runs after `timeout`.
bool wait_until_gone(int pid, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The SHA-256 of `bytes` in hex, from the host's own sha256sum, so that a
// test checks the programs' digests by another implementation.
std::string host_sha256(std::string_view bytes);

// `s` as one word of a /bin/sh command line.
std::string shell_quote(const std::string& s);

// The host's strace; "" when it is not installed.
std::string strace_binary();
// ASAN_OPTIONS for a sanitized program that strace watches: LeakSanitizer
// refuses to run under ptrace, so its leak check is off there.
std::string asan_options_under_strace();

}  // namespace qrb::support
