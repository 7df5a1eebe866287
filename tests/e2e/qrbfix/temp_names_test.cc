// Files whose names merely begin like a writer's temporary file belong to
// the user: installs and tool runs leave them alone, while a genuine
// leftover of a killed writer (the exact form, held by nobody) is still
// removed by the next write in its directory.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <string>
#include <vector>

#include "e2e/real_tools_scene.h"

namespace qrb_e2e {
namespace {

const std::vector<std::string> users_names = {
    ".qrbtmp", ".qrbtmpX", ".qrbtmp.notours", ".qrbtmp-Ab12Cd", ".qrbtmp.0123456789ABCDEF", ".qrbtmp.0123456789abcde",
};
constexpr const char* leftover = ".qrbtmp.00c0ffee00c0ffee";

class TempNamesTest : public RealToolsScene {
 protected:
  void SetUp() override {
    put_source("ga/X.DLL", level_bytes(11, 7000, "ga"));
    put_source("v1/X.DLL", level_bytes(11, 7200, "level-1"));
    put_source("ga/Y.DLL", level_bytes(12, 3000, "ga"));
    put_source("v1/Y.DLL", level_bytes(12, 3100, "level-1"));
    build_package("PAK",
                  "package 1401\n"
                  "module X.DLL dir=\\QRB\\DLL base=ga/X.DLL new=v1/X.DLL patch=X.PAT\n"
                  "module Y.DLL dir=\\QRB\\DLL base=ga/Y.DLL new=v1/Y.DLL replace\n");
    box.put_file('C', "QRB/DLL/X.DLL", level_bytes(11, 7000, "ga"), {{"user.qrb.type", "x"}});
    box.put_file('C', "QRB/DLL/Y.DLL", level_bytes(12, 3000, "ga"));
  }

  // The user's files and a leftover in each directory that `drive`:`dir`
  // names; the user's files hold their own names.
  void scatter(char drive, const std::string& dir) {
    for (const std::string& name : users_names) box.put_file(drive, dir + name, name);
    box.put_file(drive, dir + leftover, "left by a killed writer");
  }

  void expect_users_files_kept(char drive, const std::string& dir) {
    for (const std::string& name : users_names) {
      ASSERT_TRUE(box.exists(drive, dir + name)) << drive << ":" << dir << name;
      EXPECT_EQ(box.read_file(drive, dir + name), name);
    }
  }
};

TEST_F(TempNamesTest, InstallKeepsTheUsersFilesAndRemovesLeftoversWhereItWrites) {
  struct Place {
    char drive;
    const char* dir;
  } places[] = {{'C', "QRB/DLL/"}, {'C', "QRB/INSTALL/"}, {'D', "ARCHIVE/"}};
  for (const Place& p : places) scatter(p.drive, p.dir);
  RunResult r = install("PAK");
  EXPECT_EQ(r.out,
            "ARCHIVING QRB 2.1 BASE MODULES TO D: ...\n"
            "PATCHING BASE MODULES...\n"
            "PATCHING X.DLL ... \n"
            "Copying full-module Y.DLL to QRB 2.1 system ...\n"
            "Fix successfully applied.\n")
      << r.err;
  EXPECT_TRUE(box.read_file('C', "QRB/DLL/X.DLL") == level_bytes(11, 7200, "level-1"));
  EXPECT_TRUE(box.read_file('C', "QRB/DLL/Y.DLL") == level_bytes(12, 3100, "level-1"));
  for (const Place& p : places) {
    SCOPED_TRACE(std::string(1, p.drive) + ":" + p.dir);
    expect_users_files_kept(p.drive, p.dir);
    EXPECT_FALSE(box.exists(p.drive, std::string(p.dir) + leftover));
  }
}

// The tools run by hand in one directory, in the installer's order: each
// write there removes the leftover and keeps the rest.
TEST_F(TempNamesTest, ToolsKeepTheUsersFilesAndRemoveLeftovers) {
  struct Run {
    const char* tool;
    std::vector<std::string> args;
  } runs[] = {
      {"atrkit", {"X.DLL", "TEMPEA.EAS", "/S"}},
      {"qrbpatch", {"/Q", "-f:X.DLL", "X.PAT"}},
      {"atrkit", {"X.DLL", "TEMPEA.EAS", "/J"}},
  };
  std::string dir = box.root() + "/work/";
  write_host_file(dir + "X.PAT", box.read_file('B', "PAK/X.PAT"));
  write_host_file(dir + "X.DLL", level_bytes(11, 7000, "ga"));
  ASSERT_EQ(setxattr((dir + "X.DLL").c_str(), "user.qrb.type", "x", 1, 0), 0);
  for (const Run& run : runs) {
    SCOPED_TRACE(std::string(run.tool) + " " + run.args.back());
    // A join that has attributes to set rewrites the module.
    if (run.args.back() == "/J") {
      ASSERT_EQ(removexattr((dir + "X.DLL").c_str(), "user.qrb.type"), 0);
    }
    for (const std::string& name : users_names) write_host_file(dir + name, name);
    write_host_file(dir + leftover, "left by a killed writer");
    RunResult r = run_in(dir, tool_binary(run.tool), run.args);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& name : users_names) EXPECT_EQ(read_host_file(dir + name), name) << name;
    EXPECT_FALSE(host_exists(dir + leftover));
  }
  EXPECT_TRUE(read_host_file(dir + "X.DLL") == level_bytes(11, 7200, "level-1"));
  char value[8];
  EXPECT_EQ(getxattr((dir + "X.DLL").c_str(), "user.qrb.type", value, sizeof value), 1);
}

}  // namespace
}  // namespace qrb_e2e
