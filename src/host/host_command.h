#pragma once

#include <string>
#include <string_view>
#include <vector>

// The command interpreter on the host. A command line is only split at
// blanks: no shell runs, and ';', '|', '$', '>', quotes and every other
// character are plain parts of a word.
namespace qrb {

// Exit statuses of a command that never ran, in the host's usual sense.
constexpr int command_not_found_status = 127;
constexpr int command_cannot_start_status = 126;
// A program ended by signal N gives this plus N.
constexpr int command_signal_status_base = 128;

// The words of `line`, split at spaces and tabs; empty words are dropped.
std::vector<std::string> split_command_words(std::string_view line);

// The names under which the program named by `word` is looked for: the word
// itself, and when its last component has no extension also the word with
// .EXE, .CMD and .COM appended, in that order.
std::vector<std::string> program_candidates(const std::string& word);

// Runs the host executable `program` (a host path) with `args` as its
// argument vector (args[0] is the name it was called by), in the directory
// `cwd_fd`, with the installer's environment and standard streams, and waits
// for it. The descriptors `inherited_fds` stay open in the program; every
// other one of the installer's closes on exec. The program is killed when
// the installer dies, and starts with the host's default handling of
// SIGPIPE and SIGIO whatever the installer does with them. Returns its exit
// status, 128 + N for a program ended by signal N, 127 when the file cannot
// be found and 126 when it cannot be started.
int spawn_and_wait(const std::string& program, const std::vector<std::string>& args, int cwd_fd,
                   const std::vector<int>& inherited_fds = {});

}  // namespace qrb
