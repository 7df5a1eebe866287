#pragma once

#include <string>
#include <vector>

#include "host/host_status.h"

// Running another program of the project and reading what it prints.
namespace qrb::tools {

// The program `name` in the directory of the running executable.
std::string program_beside_self(const std::string& name);

// Runs `path` with `args`, standard input from /dev/null and standard
// output collected into *out (standard error is left to the caller's).
// Success with *status set to the exit status (128 + signal when killed,
// 127 when it could not be executed); a failure when no child could be
// started or waited for.
HostStatus run_collecting_output(const std::string& path, const std::vector<std::string>& args,
                                 std::string* out, int* status);

}  // namespace qrb::tools
