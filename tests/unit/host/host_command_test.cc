/*
 * Follows a command line from its split into words, through the file names tried for its first
 * word, to the program's run and the status that comes back. The first two tests call the helpers
 * directly; the others go through run_command, with small scripts in a temporary tree as the
 * programs. No shell reads the line itself, so characters a shell would act on must reach the
 * program as plain text.
 */
#include "host/host_command.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "codec/result_codes.h"
#include "real_platform_fixture.h"

namespace qrb {
namespace {

using testing_support::RealPlatformTest;
using testing_support::run_in_child;

TEST(HostCommandTest, SplitsOnlyAtBlanks) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  };
  // Quotes do not group: 'q q' becomes the two words 'q and q', with the quote marks kept.
  const Case cases[] = {
      {"B:\\patch dexo.dll dexo.pat", {"B:\\patch", "dexo.dll", "dexo.pat"}},
      {"  a \t b  ", {"a", "b"}},
      {"x ;rm $(y) >out 'q q' \"r\" a|b", {"x", ";rm", "$(y)", ">out", "'q", "q'", "\"r\"", "a|b"}},
      {"", {}},
      {" \t ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_command_words(c.line), c.words) << c.line;
}

TEST(HostCommandTest, NamesWithoutExtensionAlsoTryExeCmdCom) {
  using Names = std::vector<std::string>;
  // The dot has to be in the last part of the path to count as an extension, so C:\dir.x\atrkit
  // still gets the three tries and C:patch.x gets none.
  EXPECT_EQ(program_candidates("B:\\patch"), (Names{"B:\\patch", "B:\\patch.EXE", "B:\\patch.CMD", "B:\\patch.COM"}));
  EXPECT_EQ(program_candidates("C:\\dir.x\\atrkit"),
            (Names{"C:\\dir.x\\atrkit", "C:\\dir.x\\atrkit.EXE", "C:\\dir.x\\atrkit.CMD", "C:\\dir.x\\atrkit.COM"}));
  EXPECT_EQ(program_candidates("patch.exe"), Names{"patch.exe"});
  EXPECT_EQ(program_candidates("C:patch.x"), Names{"C:patch.x"});
}

using CommandTest = RealPlatformTest;

TEST_F(CommandTest, RunsTheProgramWithPlainWordsInTheCurrentDirectory) {
  // The script writes to relative names, so its files land in the directory it was started in.
  tree_.put_program("d/PATCH.EXE",
                    "#!/bin/sh\n"
                    "printf '%s\\n' \"$@\" > args.txt\n"
                    "pwd -P > cwd.txt\n"
                    "printf '%s' \"$QRB_DRIVES\" > env.txt\n"
                    "exit 7\n");
  tree_.make_dir("c/work");
  ASSERT_EQ(p().set_current_directory("C:\\WORK"), rc_ok);
  EXPECT_EQ(p().run_command("D:\\patch dexo.dll ;rm $(x) >o 'q' a|b"), 7);
  EXPECT_EQ(tree_.get("c/work/args.txt"), "dexo.dll\n;rm\n$(x)\n>o\n'q'\na|b\n");
  // pwd -P prints a path free of links, so the expected one is resolved too in case the temporary
  // directory is reached through a link.
  char real[4096];
  ASSERT_NE(realpath(tree_.path("c/work").c_str(), real), nullptr);
  EXPECT_EQ(tree_.get("c/work/cwd.txt"), std::string(real) + "\n");
  EXPECT_EQ(tree_.get("c/work/env.txt"), tree_.path("drives.tbl"));
  EXPECT_FALSE(tree_.exists("c/work/o"));
}

TEST_F(CommandTest, RelativeProgramNamesStartAtTheCurrentDirectory) {
  tree_.make_dir("c/fix");
  tree_.put_program("c/fix/Tool.Cmd", "#!/bin/sh\nexit 5\n");
  ASSERT_EQ(p().set_current_directory("C:\\fix"), rc_ok);
  EXPECT_EQ(p().run_command("tool"), 5);
  EXPECT_EQ(p().run_command("..\\fix\\TOOL"), 5);
}

TEST_F(CommandTest, StatusOfProgramsThatFailOrCannotRun) {
  tree_.put_program("c/ok.cmd", "#!/bin/sh\nexit 0\n");
  tree_.put_program("c/three.com", "#!/bin/sh\nexit 3\n");
  tree_.put_program("c/die.exe", "#!/bin/sh\nkill -TERM $$\n");
  tree_.put_program("c/noexec.exe", "#!/bin/sh\nexit 0\n", 0644);
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x7f
  // escape.
  tree_.put_program("c/junk.exe", "\x7f" "ELF not really", 0755);
  tree_.make_dir("c/dir.exe");
  struct Case {
    const char* line;
    int status;
  };
  // 126 means found but not executable, 127 that no program was found, which takes in a directory,
  // an unmapped drive and an empty line. A signal adds 128, so SIGTERM gives 143.
  const Case cases[] = {
      {"C:\\ok", 0},
      {"C:\\three", 3},
      {"C:\\die", 128 + SIGTERM},
      {"C:\\noexec", 126},
      {"C:\\junk", 126},
      {"C:\\missing arg", 127},
      {"C:\\dir", 127},
      {"Q:\\anything", 127},
      {"", 127},
  };
  for (const Case& c : cases) EXPECT_EQ(p().run_command(c.line), c.status) << c.line;
}

TEST_F(CommandTest, ConsoleOutputComesOutBeforeTheProgramsOwn) {
  tree_.put_program("c/hello.exe", "#!/bin/sh\necho child\n");
  int status = 0;
  std::string out = run_in_child(
      [] {
        RealPlatform platform;
        platform.write_console("before\n");
        // run_command has to write out the waiting text first, or "child" would come before
        // "before".
        int rc = platform.run_command("C:\\hello");
        platform.write_console("after " + std::to_string(rc) + "\n");
        platform.flush_console();
      },
      &status);
  EXPECT_EQ(out, "before\nchild\nafter 0\n");
}

}  // namespace
}  // namespace qrb
