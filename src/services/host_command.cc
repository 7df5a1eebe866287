/*
 * Splits a command line into words, lists the file names a command word may stand for, and runs
 * one program to its end. The first two are plain string work. spawn_and_wait alone touches the
 * host, and its int carries either the child's exit code or a command status.
 */
#include "services/host_command.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace qrb {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool has_extension(const std::string& word) {
  // In C:\A.B\RUN the search starts at index 7, so the dot in the directory does not count.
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

// Destroys the action list only if its init succeeded; copying is barred because two owners would
// destroy one list twice.
class SpawnActions {
 public:
  SpawnActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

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

// RUN yields RUN, RUN.EXE, RUN.CMD and RUN.COM in that order, while RUN.CMD yields only itself.
std::vector<std::string> program_candidates(const std::string& word) {
  std::vector<std::string> names{word};
  if (!has_extension(word))
    for (const char* extension : {".EXE", ".CMD", ".COM"}) names.push_back(word + extension);
  return names;
}

int spawn_and_wait(const std::string& program, const std::vector<std::string>& args, int cwd_fd) {
  SpawnActions actions;
  if (!actions.ok() || posix_spawn_file_actions_addfchdir_np(actions.get(), cwd_fd) != 0)
    return command_cannot_start_status;
  std::vector<char*> argv;
  // The pointers borrow from args, whose first word becomes the child's argv[0].
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int err = posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
  if (err != 0) return err == ENOENT ? command_not_found_status : command_cannot_start_status;
  int status = 0;
  // A signal may interrupt the wait, and giving up then would leave the child unreaped.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return command_cannot_start_status;
  }
  return exit_status_of(status);
}

}  // namespace qrb
