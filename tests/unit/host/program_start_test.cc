// What a program that the command interpreter starts gets from the
// installer's process: the host's default handling of the signals that the
// installer changes, and no descriptor of the installer's but those it is
// given.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "host/host_command.h"
#include "real_platform_fixture.h"

namespace qrb {
namespace {

using testing_support::run_in_child;

// The mask of one "SigIgn:" or "SigBlk:" line of /proc/PID/status.
unsigned long long status_mask(const std::string& status, const std::string& field) {
  std::istringstream in(status);
  // Reads the text line by line and takes the number after "field:" as hexadecimal; stoull skips
  // the tab that /proc puts before the digits.
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1), nullptr, 16);
  ADD_FAILURE() << field << " not in:\n" << status;
  // With all bits set, the callers' checks for a clear bit fail too, so a missing line cannot pass
  // as an empty mask.
  return ~0ull;
}

// Signal n is bit n-1 of these masks: SIGPIPE, 13 on Linux, gives 0x1000.
constexpr unsigned long long bit_of(int signal_number) { return 1ull << (signal_number - 1); }

TEST(ProgramStartTest, SignalsTheInstallerIgnoresOrBlocksAreAtTheirDefaultInTheProgram) {
  int status = 0;
  std::string out = run_in_child(
      [] {
        // Ignored signals and the blocked mask both survive exec, so the program would inherit
        // them unless the start resets them.
        signal(SIGPIPE, SIG_IGN);
        signal(SIGIO, SIG_IGN);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGPIPE);
        sigaddset(&blocked, SIGIO);
        sigprocmask(SIG_BLOCK, &blocked, nullptr);
        int here = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        // cat opens /proc/self itself, so the masks printed are those of the started program and
        // not of the process that set them up.
        int rc = spawn_and_wait("/bin/cat", {"cat", "/proc/self/status"}, here);
        std::printf("status %d\n", rc);
        std::fflush(stdout);
      },
      &status);
  ASSERT_NE(out.find("status 0\n"), std::string::npos) << out;
  for (const char* field : {"SigIgn", "SigBlk"}) {
    unsigned long long mask = status_mask(out, field);
    EXPECT_EQ(mask & bit_of(SIGPIPE), 0u) << field;
    EXPECT_EQ(mask & bit_of(SIGIO), 0u) << field;
  }
}

TEST(ProgramStartTest, OnlyTheDescriptorsGivenStayOpenInTheProgram) {
  int status = 0;
  std::string out = run_in_child(
      [] {
        // All three descriptors are close-on-exec, so the one listed in the last argument stays
        // open only if the start arranges it.
        int given = open("/dev/null", O_RDONLY | O_CLOEXEC);
        int kept_back = open("/dev/null", O_RDONLY | O_CLOEXEC);
        int here = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        // $$ is the shell's own process id, so the script looks at its own descriptor table and
        // prints one word per number, in the order given, kept_back, here.
        std::string script = "for fd in " + std::to_string(given) + " " + std::to_string(kept_back) +
                             " " + std::to_string(here) +
                             "; do if [ -e /proc/$$/fd/$fd ]; then echo open; else echo closed; fi; done";
        int rc = spawn_and_wait("/bin/sh", {"sh", "-c", script}, here, {given});
        std::printf("status %d\n", rc);
        std::fflush(stdout);
      },
      &status);
  EXPECT_EQ(out, "open\nclosed\nclosed\nstatus 0\n");
}

}  // namespace
}  // namespace qrb
