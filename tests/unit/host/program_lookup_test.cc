// Finding the program of a command line: the candidates of a name without
// an extension share one directory, which is matched once; each candidate
// is still looked up in it as a path of its own would be.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "real_platform_fixture.h"
#include "codec/result_codes.h"

namespace qrb {
namespace {

using testing_support::RealPlatformTest;

class ProgramLookupTest : public RealPlatformTest {
 protected:
  // A script that ends with `status`.
  void put_program(const std::string& rel, int status, unsigned mode = 0755) {
    tree_.put_program(rel, "#!/bin/sh\nexit " + std::to_string(status) + "\n", mode);
  }
};

TEST_F(ProgramLookupTest, CandidatesAreFoundInTheirDirectoryInOrder) {
  tree_.make_dir("c/TOOLS");
  tree_.make_dir("c/TOOLS/SUB");
  put_program("c/TOOLS/Run.Exe", 4);
  put_program("c/TOOLS/pick", 0, 0644);      // there, but cannot be run
  put_program("c/TOOLS/PICK.CMD", 6);
  put_program("c/TOOLS/only", 0, 0644);
  tree_.make_dir("c/TOOLS/mix.exe");            // not a program at all
  put_program("c/TOOLS/MIX.CMD", 5);
  put_program("c/TOOLS/SUB/DEEP.COM", 2);
  put_program("c/inside.exe", 8);
  put_program("outside.exe", 9);
  ASSERT_EQ(symlink("/inside.exe", tree_.path("c/TOOLS/rooted.exe").c_str()), 0);
  ASSERT_EQ(symlink("../../outside.exe", tree_.path("c/TOOLS/climb.exe").c_str()), 0);
  write_table("C: c\nD: d\nE: nodisk removable\n");
  struct Case {
    const char* line;
    int status;
  };
  const Case cases[] = {
      {"C:\\tools\\run", 4},         // folded directory, folded name with .EXE
      {"c:/TOOLS/RUN.EXE", 4},
      {"C:\\TOOLS\\pick", 6},        // the plain name cannot run, .CMD can
      {"C:\\TOOLS\\only", 126},      // nothing later to run
      {"C:\\TOOLS\\mix", 5},         // a directory, then the .CMD
      {"C:\\Tools\\Sub\\deep", 2},
      {"C:\\TOOLS\\SUB\\..\\run", 4},
      {"C:\\TOOLS\\rooted", 8},      // a link is taken inside the drive
      {"C:\\TOOLS\\climb", 127},     // and never leads out of it
      {"C:\\NOPE\\run", 127},
      {"C:\\TOOLS\\RUN.EXE\\x", 127},
      {"E:\\run", 127},
  };
  for (const Case& c : cases) EXPECT_EQ(p().run_command(c.line), c.status) << c.line;
}

TEST_F(ProgramLookupTest, TheCurrentDirectoryDecidesARelativeName) {
  tree_.make_dir("c/A");
  tree_.make_dir("c/B");
  put_program("c/A/TOOL.EXE", 1);
  put_program("c/B/tool.cmd", 2);
  ASSERT_EQ(p().set_current_directory("C:\\a"), rc_ok);
  EXPECT_EQ(p().run_command("tool"), 1);
  ASSERT_EQ(p().set_current_directory("C:\\b"), rc_ok);
  EXPECT_EQ(p().run_command("tool"), 2);
  EXPECT_EQ(p().run_command("..\\A\\tool"), 1);
}

}  // namespace
}  // namespace qrb
