/*
 * Runs the attribute tool in a scratch directory and checks how it carries a file's extended
 * attributes across a replacement of the file. A save with /S writes them to a hold file, and a
 * join with /J puts them back and removes the hold file. The hold file remembers which file it was
 * saved for, so the two calls must name the same one. A refused join leaves both the attributes
 * and the hold file as they were.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "atrkit/atrkit_tool.h"
#include "tool_test_support.h"

namespace qrb::tools {
namespace {

ToolRun atrkit(const std::vector<std::string>& args) { return run_tool(run_atrkit, args); }

class AtrkitTest : public ::testing::Test {
 protected:
  // X has two attributes and Y has none, so Y serves for the empty save and as the wrong target of
  // a join.
  void SetUp() override {
    write_host_file("X.DLL", "module x");
    set_xattr("X.DLL", "user.qrb.type", "dll");
    set_xattr("X.DLL", "user.qrb.level", "GA");
    write_host_file("Y.DLL", "module y");
  }
  ScopedWorkDir dir_;
};

TEST_F(AtrkitTest, SaveKeepsTheAttributesAndJoinRestoresThemExactly) {
  ASSERT_EQ(atrkit({"X.DLL", "TEMPEA.EAS", "/S"}).status, 0);
  ASSERT_TRUE(host_exists("TEMPEA.EAS"));
  EXPECT_EQ(xattrs_of("X.DLL").size(), 2u);
  // The patch tool replaces the module; say it lost one attribute and
  // gained another.
  write_host_file("X.DLL", "module x, new level");
  // One attribute lost and one gained: the join must bring back the first and remove the second,
  // leaving the saved set and not a mixture. The new content must stay.
  removexattr("X.DLL", "user.qrb.level");
  set_xattr("X.DLL", "user.stray", "1");
  ToolRun run = atrkit({"X.DLL", "TEMPEA.EAS", "/J"});
  ASSERT_EQ(run.status, 0) << run.err;
  XattrList attrs = xattrs_of("X.DLL");
  ASSERT_EQ(attrs.size(), 2u);
  EXPECT_EQ(attrs[0].name, "user.qrb.level");
  EXPECT_EQ(attrs[0].value, "GA");
  EXPECT_EQ(attrs[1].name, "user.qrb.type");
  EXPECT_EQ(read_host_file("X.DLL"), "module x, new level");
  EXPECT_FALSE(host_exists("TEMPEA.EAS"));
}

// Y has nothing to save, and the hold file left from X must go, or a later join would find
// attributes of another file.
TEST_F(AtrkitTest, SaveOfAFileWithoutAttributesRemovesAStaleHoldFile) {
  ASSERT_EQ(atrkit({"X.DLL", "TEMPEA.EAS", "/S"}).status, 0);
  ASSERT_EQ(atrkit({"Y.DLL", "TEMPEA.EAS", "/S"}).status, 0);
  EXPECT_FALSE(host_exists("TEMPEA.EAS"));
  EXPECT_TRUE(xattrs_of("Y.DLL").empty());
}

TEST_F(AtrkitTest, JoinRefusesAHoldFileSavedForAnotherFile) {
  ASSERT_EQ(atrkit({"X.DLL", "TEMPEA.EAS", "/S"}).status, 0);
  ToolRun run = atrkit({"Y.DLL", "TEMPEA.EAS", "/J"});
  EXPECT_EQ(run.status, 1);
  // The message names the file the attributes were saved for, which the command line did not
  // mention.
  EXPECT_NE(run.err.find("X.DLL"), std::string::npos) << run.err;
  EXPECT_TRUE(xattrs_of("Y.DLL").empty());
  EXPECT_TRUE(host_exists("TEMPEA.EAS"));
}

TEST_F(AtrkitTest, NamesMatchWithLetterCaseFolded) {
  ASSERT_EQ(atrkit({"x.dll", "tempea.eas", "/s"}).status, 0);
  ASSERT_TRUE(host_exists("tempea.eas"));
  ASSERT_EQ(atrkit({"X.Dll", "TEMPEA.EAS", "/S"}).status, 0);
  // The existing hold file keeps its spelling when it is replaced.
  EXPECT_TRUE(host_exists("tempea.eas"));
  EXPECT_FALSE(host_exists("TEMPEA.EAS"));
  removexattr("X.DLL", "user.qrb.type");
  // The join finds both files under yet another spelling, and takes the option with a dash and in
  // either case.
  EXPECT_EQ(atrkit({"x.DLL", "TempEA.eas", "-J"}).status, 0);
  EXPECT_EQ(xattrs_of("X.DLL").size(), 2u);
  EXPECT_FALSE(host_exists("tempea.eas"));
}

TEST_F(AtrkitTest, DamagedHoldFileIsKeptAndNothingChanges) {
  ASSERT_EQ(atrkit({"X.DLL", "TEMPEA.EAS", "/S"}).status, 0);
  std::string hold = read_host_file("TEMPEA.EAS");
  // Half of the hold file is still there, so it exists and opens but cannot be read whole. The
  // join must notice this before it touches the module.
  write_host_file("TEMPEA.EAS", hold.substr(0, hold.size() / 2));
  removexattr("X.DLL", "user.qrb.type");
  ToolRun run = atrkit({"X.DLL", "TEMPEA.EAS", "/J"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("TEMPEA.EAS"), std::string::npos) << run.err;
  // Still without the type attribute: nothing was restored, not even a part.
  EXPECT_EQ(xattrs_of("X.DLL").size(), 1u);
  EXPECT_TRUE(host_exists("TEMPEA.EAS"));
}

// Status 2 stands for a wrong command line: no option, a name too few, two options or an unknown
// one. A proper command on a missing file gives 1 and names that file.
TEST_F(AtrkitTest, WrongCommandLines) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"X.DLL", "TEMPEA.EAS"}, {"X.DLL", "/S"}, {"X.DLL", "TEMPEA.EAS", "/S", "/J"},
        {"X.DLL", "TEMPEA.EAS", "/X"}}) {
    EXPECT_EQ(atrkit(args).status, 2);
  }
  ToolRun missing = atrkit({"NONE.DLL", "TEMPEA.EAS", "/S"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("NONE.DLL"), std::string::npos);
  EXPECT_FALSE(host_exists("TEMPEA.EAS"));
}

}  // namespace
}  // namespace qrb::tools
