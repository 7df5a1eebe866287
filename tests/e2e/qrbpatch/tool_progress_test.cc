// The progress line of long work: on a terminal, qrbdiff, qrbpack (while
// it makes a patch) and qrbpatch without /Q show on standard error one line
// rewritten in place with '\r' and ended with a newline; a large module
// shows it from the start. Without a terminal, or with /Q or -q, the output
// is the plain one, and the installer, which runs qrbpatch with /Q, shows
// none of it on its console.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/real_tools_scene.h"

namespace qrb_e2e {
namespace {

constexpr std::size_t large = std::size_t{8} << 20;

// A transcript taken apart: the texts that follow a '\r' up to the next
// '\r' or newline are progress, the rest is what the program printed.
struct Taken {
  std::string plain;
  std::vector<std::string> progress;  // trailing blanks removed
  bool lines_ended = true;            // every progress line ended by a newline
};

Taken take_apart(const std::string& transcript) {
  Taken t;
  std::size_t i = 0;
  while (i < transcript.size()) {
    if (transcript[i] != '\r') {
      t.plain += transcript[i++];
      continue;
    }
    std::size_t end = transcript.find_first_of("\r\n", i + 1);
    if (end == std::string::npos) end = transcript.size();
    std::string text = transcript.substr(i + 1, end - i - 1);
    text.erase(text.find_last_not_of(' ') + 1);
    t.progress.push_back(text);
    if (end == transcript.size()) t.lines_ended = false;
    if (end < transcript.size() && transcript[end] == '\n') {
      t.plain += '\n';
      end += 1;
    }
    i = end;
  }
  return t;
}

class ToolProgressTest : public RealToolsScene {
 protected:
  void SetUp() override {
    cwd = box.root() + "/cwd";
    old_bytes = level_bytes(9, large, "ga");
    new_bytes = level_bytes(9, large + 3000, "level-4");
    put_source("ga/X.DLL", old_bytes);
    put_source("v4/X.DLL", new_bytes);
    put_source("ga/Y.DLL", level_bytes(2, 3000, "ga"));
    put_source("v4/Y.DLL", level_bytes(2, 3100, "level-4"));
    put_source("desc.txt",
               "package 4\n"
               "module X.DLL dir=\\QRB\\DLL base=ga/X.DLL new=v4/X.DLL patch\n"
               "module Y.DLL dir=\\QRB\\DLL base=ga/Y.DLL new=v4/Y.DLL patch\n");
  }

  // X.DLL at the base level and its patch in the working directory.
  void prepare_patching() {
    RunResult made = box.run_program("qrbdiff", {"-q", src() + "/ga/X.DLL", src() + "/v4/X.DLL", cwd + "/X.PAT"});
    ASSERT_EQ(made.status, 0) << made.err;
    write_host_file(cwd + "/X.DLL", old_bytes);
  }

  std::string on_terminal(const std::string& program, const std::vector<std::string>& args) {
    std::unique_ptr<PtySession> run = box.start_pty(args, program);
    EXPECT_EQ(run->wait_exit(std::chrono::seconds(120)), 0);
    return run->transcript();
  }

  // Progress was shown, each text from `head`, the last one "HEAD: done",
  // and the line was ended.
  static void expect_progress(const Taken& t, const std::string& head) {
    ASSERT_FALSE(t.progress.empty());
    for (const std::string& text : t.progress) EXPECT_EQ(text.rfind(head + ": ", 0), 0u) << text;
    EXPECT_EQ(t.progress.back(), head + ": done");
    EXPECT_TRUE(t.lines_ended);
  }

  std::string cwd, old_bytes, new_bytes;
};

TEST_F(ToolProgressTest, QrbpatchShowsItsProgressOnATerminalUnlessQuiet) {
  prepare_patching();
  Taken shown = take_apart(on_terminal("qrbpatch", {"-f:X.DLL", "X.PAT"}));
  // The progress line, ended, between the two lines of standard output.
  EXPECT_EQ(shown.plain, "Patching X.DLL with X.PAT\n\nX.DLL is at the new level\n");
  expect_progress(shown, "qrbpatch");
  EXPECT_TRUE(read_host_file(cwd + "/X.DLL") == new_bytes);

  write_host_file(cwd + "/X.DLL", old_bytes);
  EXPECT_EQ(on_terminal("qrbpatch", {"/Q", "-f:X.DLL", "X.PAT"}), "");
  EXPECT_TRUE(read_host_file(cwd + "/X.DLL") == new_bytes);
}

TEST_F(ToolProgressTest, QrbpatchWithoutATerminalPrintsOnlyItsLines) {
  prepare_patching();
  RunResult r = box.run_program("qrbpatch", {"-f:X.DLL", "X.PAT"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Patching X.DLL with X.PAT\nX.DLL is at the new level\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(read_host_file(cwd + "/X.DLL") == new_bytes);
}

TEST_F(ToolProgressTest, QrbpatchShowsNoProgressWhenThereIsNothingToDo) {
  prepare_patching();
  write_host_file(cwd + "/X.DLL", new_bytes);
  Taken t = take_apart(on_terminal("qrbpatch", {"-f:X.DLL", "X.PAT"}));
  EXPECT_EQ(t.plain, "X.DLL is already at the new level\n");
  EXPECT_TRUE(t.progress.empty());
}

TEST_F(ToolProgressTest, QrbdiffShowsItsProgressOnATerminalUnlessQuiet) {
  std::vector<std::string> files = {src() + "/ga/X.DLL", src() + "/v4/X.DLL", cwd + "/X.PAT"};
  Taken shown = take_apart(on_terminal("qrbdiff", files));
  EXPECT_EQ(shown.plain, "\n");
  expect_progress(shown, "qrbdiff");
  std::vector<std::string> quiet = files;
  quiet.insert(quiet.begin(), "-q");
  EXPECT_EQ(on_terminal("qrbdiff", quiet), "");
}

TEST_F(ToolProgressTest, QrbpackShowsTheProgressOfALargeModuleOnly) {
  RunResult piped = box.run_program("qrbpack", {src() + "/desc.txt", box.root() + "/piped"});
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(piped.out.find('\r'), std::string::npos);

  Taken shown = take_apart(on_terminal("qrbpack", {src() + "/desc.txt", box.root() + "/shown"}));
  // The large module's progress ends its line before the module's line.
  EXPECT_EQ(shown.plain, "\n" + piped.out);
  expect_progress(shown, "qrbpack: X.DLL");
  EXPECT_TRUE(read_host_file(box.root() + "/shown/X.PAT") == read_host_file(box.root() + "/piped/X.PAT"));

  Taken quiet = take_apart(on_terminal("qrbpack", {"-q", src() + "/desc.txt", box.root() + "/quiet"}));
  EXPECT_EQ(quiet.plain, piped.out);
  EXPECT_TRUE(quiet.progress.empty());
}

TEST_F(ToolProgressTest, TheInstallersConsoleShowsNoProgressOfThePatchTool) {
  build_package("PAK", read_host_file(src() + "/desc.txt"));
  box.put_file('C', "QRB/DLL/X.DLL", old_bytes);
  box.put_file('C', "QRB/DLL/Y.DLL", level_bytes(2, 3000, "ga"));
  std::string console = on_terminal("qrbfix", {"B:\\PAK", "C:", "D:"});
  EXPECT_NE(console.find("Fix successfully applied.\n"), std::string::npos) << console;
  EXPECT_EQ(console.find('\r'), std::string::npos) << console;
  EXPECT_EQ(console.find("qrbpatch"), std::string::npos) << console;
  EXPECT_TRUE(box.read_file('C', "QRB/DLL/X.DLL") == new_bytes);
}

}  // namespace
}  // namespace qrb_e2e
