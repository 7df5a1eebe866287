#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "module_bytes.h"

// A QRB system on which the installer runs the real companion tools: C:
// the target, with \QRB\INSTALL, \QRB\DLL and \QRB\ATRKIT.EXE (a copy of
// the built atrkit); B: the fix packages, each built by qrbpack (so each
// carries its own PATCH.EXE and MODULE.SHA); D: a fixed archive drive. The
// packages' sources lie in root()/src, outside every drive.
namespace qrb_e2e {

using qrb::support::level_bytes;

inline std::string tool_binary(const std::string& name) { return std::string(QRB_BIN_DIR) + "/" + name; }

// The entries of a host directory whose names begin as a writer's
// temporary file does.
inline std::vector<std::string> temporary_names_in(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    if (entry.path().filename().string().rfind(".qrbtmp", 0) == 0) out.push_back(entry.path().filename());
  return out;
}

class RealToolsScene : public ::testing::Test {
 protected:
  RealToolsScene() {
    box.add_drive('C', "fixed");
    box.make_dir('C', "QRB/INSTALL");
    box.make_dir('C', "QRB/DLL");
    box.add_drive('B', "fixed");
    box.add_drive('D', "fixed");
    std::filesystem::copy_file(tool_binary("atrkit"), box.host_path('C', "QRB/ATRKIT.EXE"));
  }

  std::string src() const { return box.root() + "/src"; }
  void put_source(const std::string& rel, const std::string& bytes) { write_host_file(src() + "/" + rel, bytes); }

  // Builds B:\<dir> from a description in src(); fails the test when
  // qrbpack refuses it.
  void build_package(const std::string& dir, const std::string& description) {
    put_source(dir + ".txt", description);
    RunResult built = box.run_program("qrbpack", {src() + "/" + dir + ".txt", box.host_path('B', dir)});
    ASSERT_EQ(built.status, 0) << built.out << built.err;
  }

  // Runs `program` (a host path) with `args` in the host directory `dir`.
  RunResult run_in(const std::string& dir, const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> words = {"-c", "cd \"$0\" && exec \"$@\"", dir, program};
    words.insert(words.end(), args.begin(), args.end());
    return box.run_program("/bin/sh", words);
  }

  RunResult install(const std::string& package) { return box.run({"B:\\" + package, "C:", "D:"}); }

  Sandbox box;
};

}  // namespace qrb_e2e
