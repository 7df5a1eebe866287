// Two installers on one target at once. The first holds the target's
// \QRB\INSTALL from the moment it selects it until it ends; a second one
// stops there with one line and changes nothing, the listing still works,
// and a run that crashed leaves no lock behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/records.h"

namespace qrb_e2e {
namespace {

constexpr const char* another = "Another installation is running on C:. Program ended.\n";
constexpr const char* success = "Fix successfully applied.\n";
constexpr const char* diskette_prompt =
    "Place ARCHIVE/BACKUP diskette in A: drive and press any key to continue";

// Whether `err` is exactly the line naming the holder of C:'s lock:
// "<program>: C:\QRB\INSTALL (<host directory>) is held by <holder>,
// process <pid>, running since <UTC time>", with the install directory
// spelled as the program names it (the installer's spelling is
// "C:\qrb\install"), the time no earlier than `not_before` (0: any) and no
// later than now.
std::string regex_escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

bool holder_line_matches(const std::string& err, const std::string& program,
                         const std::string& host_dir, const std::string& holder, long pid,
                         std::time_t not_before) {
  std::string install = program == "qrbfix" ? "qrb\\\\install" : "QRB\\\\INSTALL";
  std::regex form(program + ": C:\\\\" + install + " \\(" + regex_escaped(host_dir) + "\\) is held by " +
                  holder + ", process " +
                  std::to_string(pid) +
                  ", running since (\\d{4})-(\\d\\d)-(\\d\\d) (\\d\\d):(\\d\\d):(\\d\\d) UTC\n");
  std::smatch m;
  if (!std::regex_match(err, m, form)) return false;
  std::tm parts{};
  parts.tm_year = std::stoi(m[1]) - 1900;
  parts.tm_mon = std::stoi(m[2]) - 1;
  parts.tm_mday = std::stoi(m[3]);
  parts.tm_hour = std::stoi(m[4]);
  parts.tm_min = std::stoi(m[5]);
  parts.tm_sec = std::stoi(m[6]);
  std::time_t since = timegm(&parts);
  // The start time is counted in clock ticks from a boot time in seconds.
  return since + 1 >= not_before && since <= std::time(nullptr);
}

// Package 1201 replaces X.DLL and Y.DLL; C: has a log of one earlier fix,
// so that the listing has something to show. With the archive on a
// diskette in A: the installer waits for a key before it changes anything.
class ConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    box.add_drive('C', "fixed");
    box.put_file('C', "QRB/INSTALL/LOGU001.QRB",
                 log_file({log_record("OLD.DLL", "\\QRB\\DLL", 1100, "D:\\ARCHIVE\\OLD.DLL")}));
    box.add_drive('B', "fixed");
    box.add_drive('A', "removable capacity=1474560");
    box.add_drive('D', "fixed");
    Manifest manifest;
    for (const char* name : {"X.DLL", "Y.DLL"}) {
      manifest.entries.push_back(manifest_entry(name, "\\QRB\\DLL", 1201, 0, "", 4));
      manifest.level_sizes.push_back(7);
      box.put_file('C', std::string("QRB/DLL/") + name, "base");
      box.put_file('B', name, "level 1");
    }
    box.put_file('B', "module.log", manifest_file(manifest));
  }

  std::vector<std::string> log_names() const {
    std::vector<std::string> names;
    for (const LogRecord& r : parse_log_file(box.read_file('C', "QRB/INSTALL/LOGU001.QRB")).records)
      names.push_back(field_text(r.module_name));
    return names;
  }

  Sandbox box;
};

TEST_F(ConcurrencyTest, SecondRunStopsWhileTheFirstWaitsAndChangesNothing) {
  std::unique_ptr<PtySession> first = box.start_pty({"B:", "C:", "A:"});
  ASSERT_TRUE(first->expect(diskette_prompt));
  TreeSnapshot before = box.snapshot_all();

  for (const std::vector<std::string>& args : {std::vector<std::string>{"B:", "C:", "A:"},
                                               std::vector<std::string>{"B:", "c:", "D:"}}) {
    RunResult second = box.run(args, "\n\n\n");
    std::string expected = another;
    if (args[1] == "c:") expected = "Another installation is running on c:. Program ended.\n";
    EXPECT_EQ(second.out, expected);
    EXPECT_EQ(second.status, 0);
  }
  EXPECT_EQ(box.snapshot_all(), before);

  RunResult listing = box.run({"C:"});
  EXPECT_NE(listing.out.find("Updated: OLD.DLL"), std::string::npos) << listing.out;

  first->send("");
  EXPECT_TRUE(first->expect(success));
  EXPECT_EQ(first->wait_exit(), 0);
  EXPECT_EQ(log_names(), (std::vector<std::string>{"OLD.DLL", "X.DLL", "Y.DLL"}));
  EXPECT_FALSE(box.exists('C', "QRB/INSTALL/LOGU001.BAK"));
}

// Every program shut out by the lock names its holder on standard error:
// the installer that waits, its process and since when it runs.
TEST_F(ConcurrencyTest, ShutOutRunNamesTheHolderOfTheLock) {
  std::time_t started = std::time(nullptr);
  std::unique_ptr<PtySession> first = box.start_pty({"B:", "C:", "A:"});
  ASSERT_TRUE(first->expect(diskette_prompt));
  struct ShutOut {
    std::string program;
    std::vector<std::string> args;
  };
  const ShutOut shut_out[] = {
      {"qrbfix", {"B:", "C:", "D:"}},
      {"qrbadm", {"plan", "B:", "C:", "D:"}},
      {"qrbadm", {"backout", "C:", "1100"}},
  };
  for (const ShutOut& run : shut_out) {
    RunResult r = run.program == "qrbfix"
                      ? box.run(run.args)
                      : box.run_program(QRB_BIN_DIR "/" + run.program, run.args);
    if (run.program == "qrbfix") {
      EXPECT_EQ(r.out, another);
    }
    EXPECT_TRUE(holder_line_matches(r.err, run.program, box.host_path('C', "QRB/INSTALL"), "qrbfix",
                                    first->pid(), started))
        << run.program << " " << run.args[0] << ":\n" << r.err;
  }
  first->send("");
  EXPECT_TRUE(first->expect(success));
  EXPECT_EQ(first->wait_exit(), 0);
  // Free again: no holder to name.
  RunResult listing = box.run({"C:"});
  EXPECT_EQ(listing.err, "");
}

TEST_F(ConcurrencyTest, CrashedRunLeavesNoLockBehind) {
  std::unique_ptr<PtySession> first = box.start_pty({"B:", "C:", "A:"});
  ASSERT_TRUE(first->expect(diskette_prompt));
  first.reset();  // killed while it waits

  RunResult next = box.run({"B:", "C:", "D:"});
  EXPECT_NE(next.out.find(success), std::string::npos) << next.out;
  EXPECT_EQ(log_names(), (std::vector<std::string>{"OLD.DLL", "X.DLL", "Y.DLL"}));
}

// A process that a tool leaves behind belongs to the run that started it:
// it holds the target's lock until it ends, so the next run stops and
// changes nothing while it may still be writing, and goes on once it is gone.
TEST_F(ConcurrencyTest, ProcessLeftBehindByAToolHoldsTheLockUntilItEnds) {
  std::string pid_file = box.root() + "/left-behind.pid";
  StandInTool tool;
  tool.record_file = box.root() + "/patch.calls";
  tool.extra_shell = "sleep 60 </dev/null >/dev/null 2>&1 &\necho $! > '" + pid_file +
                     "'\ncat \"$5\" > \"${3#-f:}\"\n";
  write_stand_in_tool(box.host_path('B', "PATCH.EXE"), tool);
  Manifest manifest;
  manifest.entries.push_back(manifest_entry("P.DLL", "\\QRB\\DLL", 1202, 1, "P.PAT", 4));
  manifest.level_sizes.push_back(9);
  box.put_file('C', "QRB/DLL/P.DLL", "base");
  box.put_file('B', "P.PAT", "patched 2");
  box.put_file('B', "module.log", manifest_file(manifest));
  box.put_file('C', "QRB/ATRKIT.EXE", "#!/bin/sh\nexit 0\n");
  chmod(box.host_path('C', "QRB/ATRKIT.EXE").c_str(), 0755);

  RunResult first = box.run({"B:", "C:", "D:"});
  ASSERT_NE(first.out.find(success), std::string::npos) << first.out;
  pid_t left_behind = std::stoi(read_host_file(pid_file));
  ASSERT_TRUE(process_alive(left_behind));
  TreeSnapshot before = box.snapshot_all();
  RunResult while_it_runs = box.run({"B:", "C:", "D:"});
  EXPECT_EQ(while_it_runs.out, another);
  EXPECT_EQ(box.snapshot_all(), before);
  // The installer that took the lock is gone: the process that keeps it is
  // named.
  EXPECT_TRUE(holder_line_matches(while_it_runs.err, "qrbfix", box.host_path('C', "QRB/INSTALL"),
                                  "sleep", left_behind, 0))
      << while_it_runs.err;

  kill(left_behind, SIGKILL);
  ASSERT_TRUE(wait_until_gone(left_behind));
  RunResult after = box.run({"B:", "C:", "D:"});
  EXPECT_NE(after.out.find("already installed"), std::string::npos) << after.out;
}

// Runs started together: whichever gets the lock installs, every other one
// stops or, coming after it, finds the package installed. The log never
// gets a record twice.
TEST_F(ConcurrencyTest, RunsStartedTogetherInstallThePackageOnce) {
  for (int round = 0; round < 5; ++round) {
    SetUp();
    // Written once: a run that rewrote the table would let another read it
    // half written.
    write_host_file(box.table_path(), box.drive_table());
    box.set_drives_env(box.table_path());
    std::vector<std::unique_ptr<PtySession>> runs;
    for (int i = 0; i < 3; ++i) runs.push_back(box.start_pty({"B:", "C:", "D:"}));
    int installed = 0;
    for (auto& run : runs) {
      EXPECT_EQ(run->wait_exit(), 0);
      std::string out = run->transcript();
      if (out.find(success) != std::string::npos) {
        ++installed;
        continue;
      }
      EXPECT_TRUE(out.find("Another installation") != std::string::npos ||
                  out.find("already installed") != std::string::npos)
          << out;
    }
    EXPECT_EQ(installed, 1) << "round " << round;
    EXPECT_EQ(log_names(), (std::vector<std::string>{"OLD.DLL", "X.DLL", "Y.DLL"}));
    EXPECT_FALSE(box.exists('C', "QRB/INSTALL/LOGU001.BAK"));
  }
}

}  // namespace
}  // namespace qrb_e2e
