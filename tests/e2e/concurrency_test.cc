// Two installers on one target at once. The first holds the target's
// \QRB\INSTALL from the moment it selects it until it ends; a second one
// stops there with one line and changes nothing, the listing still works,
// and a run that crashed leaves no lock behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <memory>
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
