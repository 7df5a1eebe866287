/*
 * Passes the words after the program's name to run_atrkit and exits with its status.
 */
#include <cstdio>

#include "atrkit/atrkit_tool.h"
#include "common/tool_output.h"
#include "host/closed_output.h"

int main(int argc, char** argv) {
  qrb::tools::ignore_closed_output();
  qrb::tools::ToolOutput out(stdout), err(stderr);
  return qrb::tools::run_atrkit({argv + 1, argv + argc}, out, err);
}
