// The harness's runs: the installer and the tools on the sandbox's drives,
// and the stand-in tool scripts.
#include <gtest/gtest.h>

#include <cstdio>

#include "e2e/harness.h"

namespace qrb_e2e {

namespace {

// printf argument that reproduces `bytes` exactly.
std::string printf_bytes(const std::string& bytes) {
  // Each byte becomes a backslash and three octal digits, so A gives \101 and a single quote gives
  // \047. No byte of the content can therefore end the quoting. The unsigned loop variable
  // matters: a sign-extended byte above 127 would print as far more than three digits.
  std::string out = "'";
  for (unsigned char c : bytes) {
    char oct[8];
    std::snprintf(oct, sizeof oct, "\\%03o", c);
    out += oct;
  }
  return out + "'";
}

}  // namespace

RunResult Sandbox::run_program(const std::string& program, const std::vector<std::string>& args,
                               std::string_view stdin_text, std::chrono::seconds timeout) {
  prepare_run();
  // An absolute path runs as given; a bare name such as qrbpack is looked up in QRB_BIN_DIR.
  std::string binary =
      program.starts_with('/') ? program : std::string(QRB_BIN_DIR) + "/" + program;
  return qrb::support::run_process(binary, args, child_environment(), root_ + "/cwd", stdin_text, timeout);
}

void write_stand_in_tool(const std::string& host_path, const StandInTool& tool) {
  std::string script = "#!/bin/sh\n";
  if (!tool.record_file.empty()) {
    // The braces let one redirection append the whole record, and the quoted "$@" keeps an
    // argument with spaces on one arg line. read_tool_calls depends on these call, cwd and arg
    // prefixes.
    script += "{ echo call; printf 'cwd %s\\n' \"$(pwd -P)\"; for a in \"$@\"; do printf "
              "'arg %s\\n' \"$a\"; done; } >> " +
              shell_quote(tool.record_file) + "\n";
  }
  // Arguments count from 1 as in the shell, so 0 leaves the choice to rewrite_file. The braces
  // around the number make ${10} mean the tenth argument.
  if (tool.rewrite_arg > 0)
    script += "printf " + printf_bytes(tool.rewrite_content) + " > \"${" +
              std::to_string(tool.rewrite_arg) + "}\"\n";
  else if (!tool.rewrite_file.empty())
    script += "printf " + printf_bytes(tool.rewrite_content) + " > " +
              shell_quote(tool.rewrite_file) + "\n";
  script += tool.extra_shell;
  if (!script.empty() && script.back() != '\n') script += "\n";
  script += "exit " + std::to_string(tool.exit_status) + "\n";
  write_host_program(host_path, script);
}

std::vector<ToolCall> read_tool_calls(const std::string& record_file) {
  std::vector<ToolCall> calls;
  // A tool that was never started leaves no record file, which reads as no calls.
  std::string text = host_exists(record_file) ? read_host_file(record_file) : "";
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    // A call line opens a new entry and the lines after it fill that entry, so cwd and arg lines
    // before the first call are dropped.
    if (line == "call")
      calls.emplace_back();
    else if (!calls.empty() && line.rfind("cwd ", 0) == 0)
      calls.back().cwd = line.substr(4);
    else if (!calls.empty() && line.rfind("arg ", 0) == 0)
      calls.back().args.push_back(line.substr(4));
  }
  return calls;
}

}  // namespace qrb_e2e
