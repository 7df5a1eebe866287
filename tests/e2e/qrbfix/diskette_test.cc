// The diskette dialogues on a terminal: ARCHIVE/BACKUP diskettes requested
// as they fill up and labelled, the fix diskette asked back, and the
// ARCHIVE diskette of each re-fixed module. Diskettes are swapped by
// re-pointing the drive's link while the installer waits.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "e2e/flow_fixture.h"

namespace qrb_e2e {
namespace {

const std::string diskette_prompt =
    "Place ARCHIVE/BACKUP diskette in A: drive and press any key to continue\n";
const std::string fix_prompt = "Place fix diskette back in B:\nHit any key when ready\n";
const std::string not_fix_diskette = "Cannot find MODULE.LOG. This is not the fix diskette.\n";

// A prompt that discards pending input first: give the installer time to
// reach its read, or the discard could drop the answer.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

class DisketteTest : public FlowTest {
 public:
  // The fix package on a diskette in B:, with an empty disk to mistake for it.
  void fix_package_on_diskette() {
    box.add_medium("fix");
    box.add_medium("wrong");
    box.make_swappable('B', "fix");
    box.set_drive_options('B', "removable");
    write_patch_tool('B');
  }
  std::string medium_file(const std::string& medium, const std::string& rel) const {
    return read_host_file(box.root() + "/media/" + medium + "/" + rel);
  }
  bool medium_has(const std::string& medium, const std::string& rel) const {
    return host_exists(box.root() + "/media/" + medium + "/" + rel);
  }
};

TEST_F(DisketteTest, FirstFixFillsDiskettesAndAsksForTheFixDisketteBack) {
  fix_package_on_diskette();
  box.add_medium("disk1");
  std::string disk2 = box.add_medium("disk2");
  set_volume_label(disk2, "OLDVOL");
  box.make_swappable('A', "disk1");
  box.set_drive_options('A', "removable capacity=2048");
  // X leaves 1536 bytes on a 2048-byte diskette, too few for Y.
  add_module({"X.DLL", "\\QRB\\DLL", true, std::string(100, 'x'), "x at 1234"});
  add_module({"Y.DLL", "\\QRB\\DLL", true, std::string(1600, 'y'), "y at 1234"});
  write_package();

  auto pty = box.start_pty({"B:", "C:", "A:"});
  ASSERT_TRUE(pty->expect(diskette_prompt));
  pty->send("");
  ASSERT_TRUE(pty->expect("Not enough room on this diskette for file, Y.DLL.\n" + diskette_prompt));
  box.insert('A', "disk2");
  pty->send("");
  ASSERT_TRUE(pty->expect(fix_prompt));
  box.insert('B', "wrong");
  settle();
  pty->send("");
  ASSERT_TRUE(pty->expect(not_fix_diskette + fix_prompt));
  box.insert('B', "fix");
  settle();
  pty->send("");
  ASSERT_TRUE(pty->expect("Fix successfully applied.\n"));
  EXPECT_EQ(pty->wait_exit(), 0);

  EXPECT_EQ(pty->transcript(),
            "ARCHIVING BASE QRB 2.1 MODULES TO DISKETTE ...\n" + diskette_prompt + "\n" +
                "Not enough room on this diskette for file, Y.DLL.\n" + diskette_prompt + "\n" +
                fix_prompt + "\n" + not_fix_diskette + fix_prompt + "\n" +
                "PATCHING BASE MODULES...\n" + "PATCHING X.DLL ... \n" +
                "PATCHING Y.DLL ... \n" + "Fix successfully applied.\n");
  EXPECT_EQ(medium_file("disk1", "ARCHIVE/X.DLL"), std::string(100, 'x'));
  EXPECT_FALSE(medium_has("disk1", "ARCHIVE/Y.DLL"));
  EXPECT_EQ(medium_file("disk2", "ARCHIVE/Y.DLL"), std::string(1600, 'y'));
  EXPECT_FALSE(medium_has("disk2", "ARCHIVE/X.DLL"));
  EXPECT_EQ(volume_label(box.root() + "/media/disk1"), "1234VOL");
  EXPECT_EQ(volume_label(disk2), "1234VOL");
  EXPECT_EQ(box.read_file('C', "QRB/DLL/Y.DLL"), "y at 1234");
  EXPECT_EQ(compare_records({first_fix_record("X.DLL", "A:\\ARCHIVE\\X.DLL", "1234VOL"),
                             first_fix_record("Y.DLL", "A:\\ARCHIVE\\Y.DLL", "1234VOL")},
                            installed_log()),
            "");
}

// Each patched module asks for the ARCHIVE diskette named by its newest
// record, and the fix diskette is asked back after each restore.
TEST_F(DisketteTest, RefixAsksForTheArchiveDisketteOfEachPatchedModule) {
  fix_package_on_diskette();
  std::string wrong_size = box.add_medium("wrongsize");
  std::string base = box.add_medium("base1");
  write_host_file(wrong_size + "/ARCHIVE/X.DLL", "x base, but changed");
  write_host_file(base + "/ARCHIVE/X.DLL", "x base");
  box.make_swappable('A', "wrongsize");
  LogRecord x_first = old_record("X.DLL", "\\QRB\\DLL", 1001, "A:\\ARCHIVE\\X.DLL", "", "1001VOL");
  LogRecord w_first = old_record("W.DLL", "\\QRB\\DLL", 1001, "A:\\ARCHIVE\\W.DLL", "", "1001VOL");
  LogRecord x_refix = old_record("X.DLL", "\\QRB\\DLL", 1002, "", "D:\\BACKUP\\X.DLL", "1002VOL");
  put_install_log({x_first, w_first, x_refix});
  box.put_file('C', "QRB/DLL/X.DLL", "x at 1002");
  box.put_file('C', "QRB/DLL/W.DLL", "w at 1001");
  add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1003, new"}, 1003, 'B', false);
  add_module({"W.DLL", "\\QRB\\DLL", true, "w base", "w at 1003"}, 1003, 'B', false);
  write_package();

  auto pty = box.start_pty({"B:", "C:", "D:"});
  ASSERT_TRUE(pty->expect("Press any key when ready.\n"));
  settle();
  pty->send("");
  ASSERT_TRUE(pty->expect("Enter Q to end program, or any other key to continue.\n"));
  box.insert('A', "base1");
  pty->send("");
  ASSERT_TRUE(pty->expect(fix_prompt));
  settle();
  pty->send("");
  ASSERT_TRUE(pty->expect("Press any key when ready.\n"));
  settle();
  pty->send("");
  ASSERT_TRUE(pty->expect("Enter Q to end program, or any other key to continue.\n"));
  pty->send("q");
  ASSERT_TRUE(pty->expect("Program ended.\n"));
  EXPECT_EQ(pty->wait_exit(), 0);

  std::string insert_lines = "Enter Q to end program, or any other key to continue.\n";
  EXPECT_EQ(pty->transcript(),
            std::string("BACKING-UP CURRENT FILE(S) to D:\n") +
                "PATCHING BASE QRB 2.1 MODULE(S) ...\n" +
                "Please place ARCHIVE diskette for, X.DLL, in drive A:.\n" +
                "This should have volume name, 1002VOL. Press any key when ready.\n" + "\n" +
                banner(21) + "File at, A:\\ARCHIVE\\X.DLL, is not QRB 2.1 GA level of X.DLL\n" +
                "Insert diskette that contains the GA level of X.DLL at A:\\ARCHIVE\\X.DLL.\n" +
                insert_lines + "\n" + fix_prompt + "\n" + "PATCHING X.DLL ...\n" +
                "Please place ARCHIVE diskette for, W.DLL, in drive A:.\n" +
                "This should have volume name, 1001VOL. Press any key when ready.\n" + "\n" +
                banner(21) + "Archived base QRB 2.1 module, A:\\ARCHIVE\\W.DLL, does not exist.\n" +
                "Cannot install fix.\n" +
                "Insert diskette that contains the GA level of W.DLL at A:\\ARCHIVE\\W.DLL.\n" +
                insert_lines + "q\n" + "Program ended.\n");
  EXPECT_EQ(patch_seen(), "X.DLL=x base\n");
  EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "x at 1003, new");
  EXPECT_EQ(box.read_file('C', "QRB/DLL/W.DLL"), "w at 1001");
  EXPECT_EQ(box.read_file('D', "BACKUP/X.DLL"), "x at 1002");
  EXPECT_EQ(box.read_file('D', "BACKUP/W.DLL"), "w at 1001");
  EXPECT_EQ(compare_records({refix_record("X.DLL", "D:\\BACKUP\\X.DLL")}, work_log()), "");
}

// A module an interrupted run already brought to the new level is reported
// under the name its record carries, once a diskette is prepared, and is
// neither copied nor recorded again.
TEST_F(DisketteTest, ModuleAlreadyAtTheNewLevelIsReportedAfterTheDiskettePrompt) {
  box.add_drive('A', "removable capacity=1474560");
  add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1234"}, 1234, 'B', false);
  add_module({"Y.DLL", "\\QRB\\DLL", true, "y base", "y at 1234"});
  box.put_file('C', "QRB/DLL/X.DLL", "x at 1234");
  LogRecord done = first_fix_record("X.DLL", "A:\\ARCHIVE\\X.DLL", "1234VOL");
  put_text(done.module_name, "x.dll");
  box.put_file('C', "QRB/INSTALL/LOGU001.BAK", log_file({done}));

  RunResult r = install("\n", "A:");

  EXPECT_EQ(r.out, "ARCHIVING BASE QRB 2.1 MODULES TO DISKETTE ...\n" + diskette_prompt +
                       "File, x.dll, already patched.\n" + "PATCHING BASE MODULES...\n" +
                       "PATCHING Y.DLL ... \n" + "Fix successfully applied.\n");
  EXPECT_FALSE(box.exists('A', "ARCHIVE/X.DLL"));
  EXPECT_EQ(box.read_file('A', "ARCHIVE/Y.DLL"), "y base");
  EXPECT_EQ(compare_records({done, first_fix_record("Y.DLL", "A:\\ARCHIVE\\Y.DLL", "1234VOL")},
                            installed_log()),
            "");
}

// Once input has ended nobody can change a disk: a request that would come
// again after a failure ends the run instead, while the first request of
// each kind still goes on to look at the disk.
// A module needs more room than its base size: one that would fill the
// empty diskette exactly does not fit.
TEST_F(DisketteTest, ModuleThatNeverFitsEndsTheRunAtTheEndOfInput) {
  box.add_drive('A', "removable capacity=1024");
  add_module({"X.DLL", "\\QRB\\DLL", true, std::string(1024, 'x'), "x at 1234"});

  RunResult r = install("", "A:");

  EXPECT_EQ(r.out, "ARCHIVING BASE QRB 2.1 MODULES TO DISKETTE ...\n" + diskette_prompt +
                       "Not enough room on this diskette for file, X.DLL.\n" +
                       "The file is larger than all the free space of this diskette: it needs "
                       "1025 bytes free, and the diskette has 1024.\n" +
                       diskette_prompt +
                       "Program ended.\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(box.exists('A', "ARCHIVE/X.DLL"));
  EXPECT_FALSE(box.exists('C', "QRB/INSTALL/LOGU001.BAK"));
}

TEST_F(DisketteTest, WrongFixDisketteAtTheEndOfInputEndsTheRun) {
  fix_package_on_diskette();
  box.add_drive('A', "removable");
  add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1234"});
  write_package();

  auto pty = box.start_pty({"B:", "C:", "A:"});
  ASSERT_TRUE(pty->expect(diskette_prompt));
  pty->send("");
  ASSERT_TRUE(pty->expect(fix_prompt));
  box.insert('B', "wrong");
  settle();
  pty->send_raw("\x04");
  ASSERT_TRUE(pty->expect(not_fix_diskette + fix_prompt));
  settle();
  pty->send_raw("\x04");
  ASSERT_TRUE(pty->expect("Program ended.\n"));
  EXPECT_EQ(pty->wait_exit(), 0);

  EXPECT_EQ(pty->transcript(), "ARCHIVING BASE QRB 2.1 MODULES TO DISKETTE ...\n" +
                                   diskette_prompt + "\n" + fix_prompt + not_fix_diskette +
                                   fix_prompt + "Program ended.\n");
  EXPECT_FALSE(box.exists('C', "QRB/INSTALL/LOGU001.BAK"));
  EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "x base");
}

// The fix package and the archive diskettes share A: (A: C: A:). The run is
// killed just after the patch tool changed X.DLL; the rerun, with the same
// diskettes asked for and brought, must finish as an uninterrupted install,
// whichever diskette is in the drive when it meets the changed module.
struct SharedDriveStep {
  std::string prompt;
  const char* medium;  // inserted before the key; nullptr: no key
};

struct SharedDriveKillCase {
  const char* name;
  bool refix;
  std::vector<SharedDriveStep> steps;  // up to the tool, without the last one
  std::string recovery;                // what the rerun says about X.DLL
};

const std::string shared_diskette_prompt =
    "Place ARCHIVE/BACKUP diskette in A: drive and press any key to continue\n";
const std::string shared_fix_prompt = "Place fix diskette back in A:\nHit any key when ready\n";

class SharedDriveKillTest : public DisketteTest,
                            public ::testing::WithParamInterface<SharedDriveKillCase> {
 public:
  // Runs the installer through `steps` and then up to `last`; its status.
  int run_through(const std::vector<SharedDriveStep>& steps, const std::string& last,
                  std::string* transcript) {
    auto pty = box.start_pty({"A:", "C:", "A:"});
    for (const SharedDriveStep& step : steps) {
      if (!pty->expect(step.prompt)) return -1;
      box.insert('A', step.medium);
      settle();
      pty->send("");
    }
    if (!pty->expect(last)) return -1;
    int status = pty->wait_exit();
    *transcript = pty->transcript();
    return status;
  }
};

TEST_P(SharedDriveKillTest, RerunKeepsTheLevelBeforeWhateverDisketteIsIn) {
  const SharedDriveKillCase& c = GetParam();
  box.add_medium("fix");
  std::string archive = box.add_medium("archive");
  box.make_swappable('A', "fix");
  box.set_drive_options('A', "removable");
  std::int32_t pak = c.refix ? 1002 : 1234;
  std::string level = c.refix ? "x at 1002" : "x at 1234";
  if (c.refix) {
    write_host_file(archive + "/ARCHIVE/X.DLL", "x base");
    put_install_log({old_record("X.DLL", "\\QRB\\DLL", 1001, "A:\\ARCHIVE\\X.DLL", "", "1001VOL")});
    box.put_file('C', "QRB/DLL/X.DLL", "x at 1001");
  }
  add_module({"X.DLL", "\\QRB\\DLL", true, "x base", level}, pak, 'A', !c.refix);
  write_package('A');
  StandInTool killing;
  killing.record_file = patch_calls();
  killing.extra_shell = "m=\"${3#-f:}\"\ncat \"$5\" > \"$m\"\nkill -KILL $PPID\n";
  write_stand_in_tool(box.host_path('A', "PATCH.EXE"), killing);
  std::string patching = c.refix ? "PATCHING X.DLL ...\n" : "PATCHING X.DLL ... \n";

  std::string transcript;
  ASSERT_EQ(run_through(c.steps, patching, &transcript), 128 + 9) << transcript;
  ASSERT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), level);
  write_patch_tool('A');
  int status = run_through(c.steps, "Fix successfully applied.\n", &transcript);

  EXPECT_EQ(status, 0) << transcript;
  EXPECT_NE(transcript.find(c.recovery), std::string::npos) << transcript;
  EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), level);
  EXPECT_EQ(medium_file("archive", "ARCHIVE/X.DLL"), "x base");
  EXPECT_FALSE(box.exists('C', "QRB/INSTALL/LOGU001.CHG"));
  EXPECT_FALSE(box.exists('C', "QRB/INSTALL/LOGU001.LVL"));
  std::vector<LogRecord> log = installed_log();
  ASSERT_EQ(log.size(), c.refix ? 2u : 1u);
  if (c.refix) {
    EXPECT_EQ(medium_file("archive", "BACKUP/X.DLL"), "x at 1001");
    EXPECT_EQ(field_text(log[1].backup_path), "A:\\BACKUP\\X.DLL");
  } else {
    EXPECT_EQ(field_text(log[0].archive_path), "A:\\ARCHIVE\\X.DLL");
  }
}

const SharedDriveKillCase shared_drive_kill_cases[] = {
    {"FirstFix",
     false,
     {{shared_diskette_prompt, "archive"}, {shared_fix_prompt, "fix"}},
     "File C:\\QRB\\DLL\\X.DLL was changed by an interrupted installation; its base level "
     "comes back from A:\\ARCHIVE\\X.DLL.\n"},
    {"Refix",
     true,
     {{shared_diskette_prompt, "archive"},
      {shared_fix_prompt, "fix"},
      {"This should have volume name, 1001VOL. Press any key when ready.\n", "archive"},
      {shared_fix_prompt, "fix"}},
     "The backup A:\\BACKUP\\X.DLL that an interrupted installation made is kept.\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SharedDriveKillTest, ::testing::ValuesIn(shared_drive_kill_cases),
                         [](const ::testing::TestParamInfo<SharedDriveKillCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace qrb_e2e
