#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "common/tool_output.h"
#include "host/xattrs.h"
#include "host_files.h"
#include "temp_tree.h"

// A fresh directory under the system's temporary directory that the tests
// of one case work in; it is made the working directory while it lives,
// since the tools take names relative to it.
class ScopedWorkDir {
 public:
  ScopedWorkDir() : old_cwd_(std::filesystem::current_path()) { std::filesystem::current_path(tree_.root()); }
  // The tree goes after the working directory is back.
  ~ScopedWorkDir() { std::filesystem::current_path(old_cwd_); }
  const std::string& path() const { return tree_.root(); }

 private:
  qrb::support::TempTree tree_;
  std::filesystem::path old_cwd_;
};

using qrb::support::host_exists;
using qrb::support::read_host_file;
using qrb::support::set_xattr;
using qrb::support::write_host_file;

// The user.* attributes of a module as the tools' own reader gives them.
inline qrb::tools::XattrList xattrs_of(const std::string& path) {
  qrb::tools::XattrList list;
  // A file that cannot be read shows no attributes here.
  (void)qrb::tools::read_user_xattrs_of(path, &list);
  return list;
}

inline std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

// `base` with `count` bytes changed at scattered places, and a few bytes
// inserted and removed, as two builds of one module differ.
inline std::string edited(std::string base, int count, unsigned seed) {
  std::mt19937 gen(seed);
  for (int i = 0; i < count && !base.empty(); ++i) {
    std::size_t at = gen() % base.size();
    switch (gen() % 3) {
      case 0: base[at] = static_cast<char>(base[at] + 1 + static_cast<char>(gen() % 200)); break;
      case 1: base.insert(at, "inserted"); break;
      default: base.erase(at, std::min<std::size_t>(5, base.size() - at)); break;
    }
  }
  return base;
}

// Runs a tool's entry function with its words; the captured streams and
// the exit status.
struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// The patch tool and the attribute tool write to a ToolOutput, the others
// to a std::ostream.
template <typename Tool>
ToolRun run_tool(Tool tool, const std::vector<std::string>& args) {
  ToolRun run;
  if constexpr (std::is_invocable_v<Tool, const std::vector<std::string>&, qrb::tools::ToolOutput&,
                                    qrb::tools::ToolOutput&>) {
    qrb::tools::ToolOutput out, err;
    run.status = tool(args, out, err);
    run.out = out.text();
    run.err = err.text();
  } else {
    std::ostringstream out, err;
    run.status = tool(args, out, err);
    run.out = out.str();
    run.err = err.str();
  }
  return run;
}

inline int run_shell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
