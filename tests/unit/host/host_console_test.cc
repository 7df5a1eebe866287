#include "host/host_console.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "real_platform_fixture.h"

namespace qrb {
namespace {

using testing_support::run_in_child;
using testing_support::TempTree;

// A pipe whose write end has been given `input` and closed.
int input_pipe(const std::string& input) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  EXPECT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(fds[1]);
  return fds[0];
}

bool readable(int fd, int timeout_ms) {
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, timeout_ms) == 1;
}

// Runs `ops` on a console reading `input` from a pipe: 'c' reads a char,
// 'l' a line, 'd' discards pending input. The transcript joins what the
// reads gave with '|'.
std::string transcript(const std::string& input, const std::string& ops) {
  int in = input_pipe(input);
  int out = open("/dev/null", O_WRONLY);
  std::string seen;
  {
    HostConsole console(in, out);
    for (char op : ops) {
      if (op == 'd') {
        console.discard_pending_input();
        continue;
      }
      if (!seen.empty()) seen += "|";
      if (op == 'c') {
        int c = console.read_char();
        seen += c < 0 ? "EOF" : c == '\n' ? "NL" : std::string(1, static_cast<char>(c));
      } else {
        std::string line;
        seen += console.read_line(&line) ? "[" + line + "]" : "[none]";
      }
    }
  }
  close(in);
  close(out);
  return seen;
}

TEST(HostConsoleTest, PipedAnswersFollowTheDiscardRules) {
  struct Case {
    std::string input;
    const char* ops;
    std::string seen;
  };
  const Case cases[] = {
      {"yes\nno\n", "cdc", "y|n"},           // the rest of the line begun is dropped
      {"yes\nno\n", "ldc", "[yes]|n"},       // a whole line read leaves nothing pending
      {"abc\n", "dc", "a"},                  // nothing read yet, nothing pending
      {"\nabc\n", "cdc", "NL|a"},            // the newline was the last byte read
      {"one\ntwo\n", "cddc", "o|t"},         // a second discard drops nothing more
      {"y\n", "cll", "y|[]|[none]"},         // the waiting newline is an empty answer
      {"y\n\\QRB\\DLL\n", "cdl", "y|[\\QRB\\DLL]"},
      {"abc", "ll", "[abc]|[none]"},         // a last line without a newline
      {"ab", "cdc", "a|EOF"},                // discarding runs into the end
      {"", "cl", "EOF|[none]"},
      {std::string("\xff\0z\n", 4), "ccc", std::string("\xff|\0|z", 5)},  // bytes as they are
  };
  for (const Case& c : cases)
    EXPECT_EQ(transcript(c.input, c.ops), c.seen) << c.input << " / " << c.ops;
}

TEST(HostConsoleTest, LinesOfMegabytesAreReadWhole) {
  TempTree tree;
  std::string big(5 << 20, 'x');
  big[1 << 16] = 'y';
  tree.put("answers", big + "\nnext\n");
  int in = open(tree.path("answers").c_str(), O_RDONLY);
  int out = open("/dev/null", O_WRONLY);
  HostConsole console(in, out);
  std::string line;
  ASSERT_TRUE(console.read_line(&line));
  EXPECT_EQ(line, big);
  ASSERT_TRUE(console.read_line(&line));
  EXPECT_EQ(line, "next");
  EXPECT_FALSE(console.read_line(&line));
  close(in);
  close(out);
}

TEST(HostConsoleTest, OutputIsWrittenBeforeEveryRead) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  int in = input_pipe("answer\n");
  HostConsole console(in, out[1]);
  console.write("Path => ");
  EXPECT_FALSE(readable(out[0], 0));
  std::string line;
  ASSERT_TRUE(console.read_line(&line));
  ASSERT_TRUE(readable(out[0], 0));
  char buf[64];
  ssize_t n = read(out[0], buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "Path => ");
  for (int fd : {in, out[0], out[1]}) close(fd);
}

TEST(HostConsoleTest, HostPlatformOutputIsWrittenAtExit) {
  int status = 0;
  std::string out = run_in_child(
      [] {
        platform().write_console("Fix successfully applied.\n");
        std::exit(0);
      },
      &status);
  EXPECT_EQ(out, "Fix successfully applied.\n");
}

// On a terminal a read gives one line; discarding drops the lines the
// terminal still holds as well as the rest of the one read.
TEST(HostConsoleTest, TerminalDiscardDropsWhatTheTerminalHolds) {
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pseudo-terminal";
  int out = open("/dev/null", O_WRONLY);
  {
    HostConsole console(slave, out);
    ASSERT_EQ(write(master, "abc\ndef\n", 8), 8);
    ASSERT_TRUE(readable(slave, 5000));
    EXPECT_EQ(console.read_char(), 'a');
    ASSERT_TRUE(readable(slave, 5000));  // "def\n" waits in the terminal
    console.discard_pending_input();
    ASSERT_EQ(write(master, "x\n", 2), 2);
    ASSERT_TRUE(readable(slave, 5000));
    EXPECT_EQ(console.read_char(), 'x');
  }
  for (int fd : {master, slave, out}) close(fd);
}

}  // namespace
}  // namespace qrb
