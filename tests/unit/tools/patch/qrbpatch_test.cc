#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "patch/diff_scan.h"
#include "patch/patch_make.h"
#include "patch/qrbpatch_tool.h"
#include "tool_test_support.h"

namespace qrb::tools {
namespace {

// A working directory with a base module X.DLL, carrying attributes and an
// unusual mode, and its patch X.PAT to the new level.
class QrbpatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = random_bytes(20000, 21);
    target_ = edited(base_, 15, 22);
    write_host_file("X.PAT", patch_of(base_, target_));
  }

  static std::string patch_of(const std::string& from, const std::string& to) {
    std::string patch, error;
    MemorySource source(to);
    EXPECT_TRUE(make_patch(from, source, MakeOptions{}, &patch, &error)) << error;
    return patch;
  }

  void put_module(const std::string& path, const std::string& content) {
    write_host_file(path, content);
    set_xattr(path, "user.qrb.type", "dll");
    set_xattr(path, "user.comment", std::string("bytes\0inside", 12));
    chmod(path.c_str(), 0750);
  }

  static ToolRun patch(const std::vector<std::string>& args) { return run_tool(run_qrbpatch, args); }

  static unsigned mode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }

  ScopedWorkDir dir_;
  std::string base_, target_;
};

TEST_F(QrbpatchTest, PatchesTheModuleKeepingAttributesAndMode) {
  put_module("X.DLL", base_);
  XattrList attrs = xattrs_of("X.DLL");
  ToolRun run = patch({"/Q", "/NOP", "-f:X.DLL", "/NOSUBDIRSEARCH", "X.PAT"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(read_host_file("X.DLL") == target_);
  EXPECT_EQ(xattrs_of("X.DLL").size(), 2u);
  EXPECT_TRUE(xattrs_of("X.DLL")[0].value == attrs[0].value && xattrs_of("X.DLL")[1].value == attrs[1].value);
  EXPECT_EQ(mode_of("X.DLL"), 0750u);
  EXPECT_EQ(run.out, "");
  // Nothing is left beside the module.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 2);
}

TEST_F(QrbpatchTest, WrongSourceLeavesTheModuleUntouched) {
  std::string other = edited(base_, 3, 23);
  put_module("X.DLL", other);
  XattrList attrs = xattrs_of("X.DLL");
  ToolRun run = patch({"/Q", "/NOP", "-f:X.DLL", "/NOSUBDIRSEARCH", "X.PAT"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("X.DLL"), std::string::npos) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
  EXPECT_TRUE(read_host_file("X.DLL") == other);
  EXPECT_EQ(xattrs_of("X.DLL").size(), attrs.size());
  EXPECT_EQ(mode_of("X.DLL"), 0750u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 2);
}

TEST_F(QrbpatchTest, DamagedPatchLeavesTheModuleUntouched) {
  put_module("X.DLL", base_);
  std::string damaged = read_host_file("X.PAT");
  damaged[damaged.size() - 3] = static_cast<char>(damaged[damaged.size() - 3] ^ 0x55);
  write_host_file("X.PAT", damaged.substr(0, damaged.size() - 1));
  ToolRun run = patch({"/Q", "-f:X.DLL", "X.PAT"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("X.PAT"), std::string::npos) << run.err;
  EXPECT_TRUE(read_host_file("X.DLL") == base_);
}

// A write that fails half-way, as on a full disk, must not reach the module;
// a file-size limit makes the write fail in a child process.
TEST_F(QrbpatchTest, FailedWriteLeavesTheModuleUntouched) {
  put_module("X.DLL", base_);
  int status = 0;
  qrb::support::run_in_child(
      [] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(run_tool(run_qrbpatch, {"/Q", "-f:X.DLL", "X.PAT"}).status);
      },
      &status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(read_host_file("X.DLL") == base_);
  EXPECT_EQ(xattrs_of("X.DLL").size(), 2u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 2);
}

// The result is written beside the module while it is made; one that
// fails its check after the last stretch is written must neither reach the
// module nor stay beside it. Both kinds of module, several stretches each.
TEST_F(QrbpatchTest, ResultFailingItsCheckLeavesTheModuleAndNothingBeside) {
  std::string big = random_bytes(std::size_t{3} << 20, 24), big_target = edited(big, 40, 25);
  for (const std::string* from : {&base_, &big}) {
    const std::string& to = from == &base_ ? target_ : big_target;
    std::string bad = patch_of(*from, to);
    bad[70] = static_cast<char>(bad[70] ^ 0x10);  // the result's SHA-256 in the header
    write_host_file("BAD.PAT", bad);
    put_module("X.DLL", *from);
    ToolRun run = patch({"/Q", "-f:X.DLL", "BAD.PAT"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "qrbpatch: BAD.PAT: damaged: the result is not the level this patch makes\n");
    EXPECT_TRUE(read_host_file("X.DLL") == *from);
    EXPECT_EQ(xattrs_of("X.DLL").size(), 2u);
    EXPECT_EQ(mode_of("X.DLL"), 0750u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 3);  // X.PAT, BAD.PAT, X.DLL
    // The good patch still applies to the same module afterwards.
    write_host_file("GOOD.PAT", patch_of(*from, to));
    ToolRun good = patch({"/Q", "-f:X.DLL", "GOOD.PAT"});
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_TRUE(read_host_file("X.DLL") == to);
    EXPECT_EQ(mode_of("X.DLL"), 0750u);
    EXPECT_EQ(xattrs_of("X.DLL").size(), 2u);
    std::filesystem::remove("GOOD.PAT");
  }
}

TEST_F(QrbpatchTest, ModuleAtTheNewLevelIsLeftAsItIs) {
  put_module("X.DLL", target_);
  ToolRun run = patch({"-f:X.DLL", "X.PAT"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("already at the new level"), std::string::npos);
  EXPECT_TRUE(read_host_file("X.DLL") == target_);
}

TEST_F(QrbpatchTest, NamesAndOptionsMatchWithLetterCaseFolded) {
  struct Case {
    const char* stored;  // the module's name on disk
    std::vector<std::string> args;
  } cases[] = {
      {"X.DLL", {"/q", "/nop", "-F:x.dll", "/nosubdirsearch", "x.pat"}},
      {"x.dll", {"-Q", "-NOP", "/f:X.DLL", "-NoSubDirSearch", "X.Pat"}},
      {"X.dll", {"/Q", "-f:x.DLL", "X.PAT"}},
  };
  for (const Case& c : cases) {
    put_module(c.stored, base_);
    ToolRun run = patch(c.args);
    EXPECT_EQ(run.status, 0) << c.stored << ": " << run.err;
    EXPECT_TRUE(read_host_file(c.stored) == target_) << c.stored;
    std::filesystem::remove(c.stored);
  }
}

TEST_F(QrbpatchTest, ExactSpellingWinsOverAFoldedOne) {
  put_module("x.dll", edited(base_, 2, 24));
  put_module("X.DLL", base_);
  ToolRun run = patch({"/Q", "-f:X.DLL", "X.PAT"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(read_host_file("X.DLL") == target_);
  EXPECT_FALSE(read_host_file("x.dll") == target_);
}

TEST_F(QrbpatchTest, SubdirectorySearchTakesASingleMatchOnly) {
  put_module("sub/deeper/x.dll", base_);
  EXPECT_EQ(patch({"/Q", "-f:X.DLL", "/NOSUBDIRSEARCH", "X.PAT"}).status, 1);
  EXPECT_TRUE(read_host_file("sub/deeper/x.dll") == base_);
  ToolRun one = patch({"/Q", "-f:X.DLL", "X.PAT"});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_TRUE(read_host_file("sub/deeper/x.dll") == target_);

  put_module("sub/deeper/x.dll", base_);
  put_module("other/X.DLL", base_);
  ToolRun two = patch({"/Q", "-f:X.DLL", "X.PAT"});
  EXPECT_EQ(two.status, 1);
  EXPECT_NE(two.err.find("more than once"), std::string::npos) << two.err;
  EXPECT_TRUE(read_host_file("sub/deeper/x.dll") == base_ && read_host_file("other/X.DLL") == base_);
}

TEST_F(QrbpatchTest, WrongCommandLinesEndWithStatusTwo) {
  put_module("X.DLL", base_);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"X.PAT"}, {"-f:X.DLL"}, {"-f:X.DLL", "X.PAT", "Y.PAT"}, {"/BOGUS", "-f:X.DLL", "X.PAT"}}) {
    ToolRun run = patch(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_FALSE(run.err.empty());
  }
  EXPECT_TRUE(read_host_file("X.DLL") == base_);
  EXPECT_EQ(patch({"--help"}).status, 0);
  EXPECT_NE(patch({"--version"}).out.find("qrbpatch"), std::string::npos);
}

TEST_F(QrbpatchTest, MissingFilesAreReportedByName) {
  ToolRun no_module = patch({"/Q", "-f:NONE.DLL", "X.PAT"});
  EXPECT_EQ(no_module.status, 1);
  EXPECT_NE(no_module.err.find("NONE.DLL"), std::string::npos);
  put_module("X.DLL", base_);
  ToolRun no_patch = patch({"/Q", "-f:X.DLL", "NONE.PAT"});
  EXPECT_EQ(no_patch.status, 1);
  EXPECT_NE(no_patch.err.find("NONE.PAT"), std::string::npos);
}

}  // namespace
}  // namespace qrb::tools
