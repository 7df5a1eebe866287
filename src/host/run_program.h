#pragma once

#include <string>
#include <vector>

// Running another program of the project and reading what it prints.
namespace qrb::tools {

// The program `name` in the directory of the running executable.
std::string program_beside_self(const std::string& name);

// Runs `path` with `args`, standard input from /dev/null and standard
// output collected into *out (standard error is left to the caller's).
// 0 with *status set to the exit status (128 + signal when killed), or the
// errno when it could not be started.
int run_collecting_output(const std::string& path, const std::vector<std::string>& args,
                          std::string* out, int* status);

}  // namespace qrb::tools
