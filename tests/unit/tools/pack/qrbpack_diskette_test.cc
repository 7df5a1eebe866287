// qrbpack --check --diskette=BYTES: a module whose safeguard copy no empty
// diskette of that size takes is named with a warning, and the check's
// verdict stays that of the patches.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "pack/qrbpack_tool.h"
#include "tool_test_support.h"

namespace qrb::tools {
namespace {

ToolRun qrbpack(const std::vector<std::string>& args) { return run_tool(run_qrbpack, args); }

// X.DLL has 10000 bytes at base level, Y.DLL 5.
class QrbpackDisketteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string base_x = random_bytes(10000, 41);
    write_host_file("ga/X.DLL", base_x);
    write_host_file("v2/X.DLL", edited(base_x, 5, 42));
    write_host_file("ga/Y.DLL", "old y");
    write_host_file("v2/Y.DLL", "new y");
    write_host_file("tree/QRB/DLL/X.DLL", base_x);
    write_host_file("tree/QRB/DLL/Y.DLL", "old y");
    write_host_file("desc.txt",
             "package 12\n"
             "module X.DLL dir=\\QRB\\DLL base=ga/X.DLL new=v2/X.DLL patch=X.PAT\n"
             "module Y.DLL dir=\\QRB\\DLL base=ga/Y.DLL new=v2/Y.DLL replace\n");
    ToolRun built =
        qrbpack({"--patch-tool=" + std::string(QRB_BIN_DIR) + "/qrbpatch", "desc.txt", "pkg"});
    ASSERT_EQ(built.status, 0) << built.err;
    // The check reads no more of the patch tool than its size: a stand-in
    // keeps the package as large in every kind of build.
    write_host_file("pkg/PATCH.EXE", std::string(1000, 'p'));
  }

  // What the package's files take on a diskette, each in whole 512-byte
  // units.
  static std::uint64_t package_bytes() {
    std::uint64_t taken = 0;
    for (const auto& entry : std::filesystem::directory_iterator("pkg"))
      taken += (entry.file_size() + 511) / 512 * 512;
    return taken;
  }
  ScopedWorkDir dir_;
};

std::string warning(const std::string& name, int base_size, const std::string& bytes) {
  return name + ": warning: base_size " + std::to_string(base_size) +
         " does not fit on an empty diskette of " + bytes +
         " bytes; the installer would ask for diskette after diskette\n";
}

std::string package_warning(std::uint64_t taken, const std::string& bytes) {
  return "package: warning: its files take " + std::to_string(taken) +
         " bytes, more than a diskette of " + bytes +
         " bytes holds; it can be installed from a directory only\n";
}

const char* const x_ok = "X.DLL: the patch gives the new level\n";
const char* const y_ok = "Y.DLL: the replacement is the new level\n";

TEST_F(QrbpackDisketteTest, WarnsAboutEachModuleNoEmptyDisketteTakes) {
  struct Case {
    std::string bytes;
    std::string out;
  };
  const Case cases[] = {
      {"1474560", std::string(x_ok) + y_ok},
      {"10001", std::string(x_ok) + y_ok},
      // A copy needs more free bytes than the base size.
      {"10000", x_ok + warning("X.DLL", 10000, "10000") + y_ok},
      {"5", x_ok + warning("X.DLL", 10000, "5") + y_ok + warning("Y.DLL", 5, "5") +
                package_warning(package_bytes(), "5")},
  };
  for (const Case& c : cases) {
    ToolRun run = qrbpack({"--check", "--diskette=" + c.bytes, "pkg", "tree"});
    EXPECT_EQ(run.status, 0) << c.bytes << "\n" << run.err;
    EXPECT_EQ(run.out, c.out) << c.bytes;
  }
  ToolRun plain = qrbpack({"--check", "pkg", "tree"});
  EXPECT_EQ(plain.out, std::string(x_ok) + y_ok);
}

TEST_F(QrbpackDisketteTest, AFailingCheckStillFailsWithTheWarning) {
  write_host_file("tree/QRB/DLL/Y.DLL", "older y");
  ToolRun run = qrbpack({"--diskette=6", "--check", "pkg", "tree"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, x_ok + warning("X.DLL", 10000, "6") +
                         "Y.DLL: tree/QRB/DLL/Y.DLL has 7 bytes, base_size is 5\n" +
                         package_warning(package_bytes(), "6"));
}

// module.log, PATCH.EXE, MODULE.SHA, README.1ST, X.PAT and Y.DLL must fit
// on one diskette together, or the package is for a directory only.
TEST_F(QrbpackDisketteTest, WarnsAboutAPackageNoDisketteHolds) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("pkg"))
    names.insert(entry.path().filename().string());
  ASSERT_EQ(names, (std::set<std::string>{"MODULE.SHA", "PATCH.EXE", "README.1ST", "X.PAT", "Y.DLL",
                                          "module.log"}));
  const std::uint64_t taken = package_bytes();
  const std::string fits = std::to_string(taken), short_by_one = std::to_string(taken - 1);
  // X.DLL's archive copy needs a diskette of its own either way.
  ToolRun exact = qrbpack({"--check", "--diskette=" + fits, "pkg", "tree"});
  EXPECT_EQ(exact.out, x_ok + warning("X.DLL", 10000, fits) + y_ok);
  ToolRun small = qrbpack({"--check", "--diskette=" + short_by_one, "pkg", "tree"});
  EXPECT_EQ(small.status, 0) << small.err;
  EXPECT_EQ(small.out, x_ok + warning("X.DLL", 10000, short_by_one) + y_ok +
                           package_warning(taken, short_by_one));
  // A tool as large as the one a build without stripping copies.
  write_host_file("pkg/PATCH.EXE", std::string(3 << 20, 'p'));
  ToolRun large = qrbpack({"--check", "--diskette=1474560", "pkg", "tree"});
  EXPECT_EQ(large.out,
            std::string(x_ok) + y_ok + package_warning(package_bytes(), "1474560"));
}

TEST_F(QrbpackDisketteTest, RefusesABadSizeOrAnotherCommand) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string bad = "qrbpack: --diskette wants a number of bytes above 0, not ";
  const Case cases[] = {
      {{"--check", "--diskette=0", "pkg", "tree"}, bad + "\"0\"\n"},
      {{"--check", "--diskette=", "pkg", "tree"}, bad + "\"\"\n"},
      {{"--check", "--diskette=-5", "pkg", "tree"}, bad + "\"-5\"\n"},
      {{"--check", "--diskette=1.44M", "pkg", "tree"}, bad + "\"1.44M\"\n"},
      {{"--check", "--diskette=99999999999999999999", "pkg", "tree"},
       bad + "\"99999999999999999999\"\n"},
      {{"--show", "--diskette=1474560", "pkg"}, "qrbpack: --diskette goes with --check only\n"},
      {{"--diskette=1474560", "desc.txt", "out"}, "qrbpack: --diskette goes with --check only\n"},
  };
  for (const Case& c : cases) {
    ToolRun run = qrbpack(c.args);
    EXPECT_EQ(run.status, 2) << c.args[1];
    EXPECT_EQ(run.err, c.err) << c.args[1];
    EXPECT_EQ(run.out, "") << c.args[1];
  }
  EXPECT_FALSE(host_exists("out"));
}

}  // namespace
}  // namespace qrb::tools
