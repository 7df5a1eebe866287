// A module that does not fit on a diskette before anything of the run went
// onto it: the installer says how much room it needs and keeps asking, so
// that a larger or emptier medium can still be brought.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "e2e/flow_fixture.h"

namespace qrb_e2e {
namespace {

const std::string diskette_prompt =
    "Place ARCHIVE/BACKUP diskette in A: drive and press any key to continue\n";

std::string larger(const std::string& name, int needed, int free) {
  return "Not enough room on this diskette for file, " + name + ".\n" +
         "The file is larger than all the free space of this diskette: it needs " +
         std::to_string(needed) + " bytes free, and the diskette has " + std::to_string(free) +
         ".\n";
}

// disk1 holds an old 1024-byte file and leaves 1024 of its 2048 bytes
// free, too few for X.DLL (1500); the empty disk2 takes it.
TEST_F(FlowTest, ModuleLargerThanTheFreshDisketteAsksForAnotherThatTakesIt) {
  box.add_medium("disk1");
  box.add_medium("disk2");
  write_host_file(box.root() + "/media/disk1/OLD.DAT", std::string(1024, 'o'));
  box.make_swappable('A', "disk1");
  box.set_drive_options('A', "removable capacity=2048");
  add_module({"X.DLL", "\\QRB\\DLL", true, std::string(1500, 'x'), "x at 1234"});
  write_package();

  auto pty = box.start_pty({"B:", "C:", "A:"});
  ASSERT_TRUE(pty->expect(diskette_prompt));
  pty->send("");
  ASSERT_TRUE(pty->expect(larger("X.DLL", 1501, 1024) + diskette_prompt));
  box.insert('A', "disk2");
  pty->send("");
  ASSERT_TRUE(pty->expect("Fix successfully applied.\n"));
  EXPECT_EQ(pty->wait_exit(), 0);

  EXPECT_EQ(pty->transcript(), "ARCHIVING BASE QRB 2.1 MODULES TO DISKETTE ...\n" +
                                   diskette_prompt + "\n" + larger("X.DLL", 1501, 1024) +
                                   diskette_prompt + "\n" + "PATCHING BASE MODULES...\n" +
                                   "PATCHING X.DLL ... \n" + "Fix successfully applied.\n");
  EXPECT_EQ(read_host_file(box.root() + "/media/disk2/ARCHIVE/X.DLL"), std::string(1500, 'x'));
  EXPECT_FALSE(host_exists(box.root() + "/media/disk1/ARCHIVE/X.DLL"));
}

// The backup phase runs the same protocol; a module that fits on no
// diskette of the drive ends the run once input has ended.
TEST_F(FlowTest, ModuleLargerThanTheBackupDisketteIsNamedWithItsSize) {
  box.add_drive('A', "removable capacity=1024");
  put_install_log({old_record("X.DLL", "\\QRB\\DLL", 1001, "D:\\ARCHIVE\\X.DLL")});
  box.put_file('D', "ARCHIVE/X.DLL", std::string(2000, 'b'));
  box.put_file('C', "QRB/DLL/X.DLL", std::string(2000, 'c'));
  add_module({"X.DLL", "\\QRB\\DLL", true, std::string(2000, 'b'), "x at 1002"}, 1002, 'B', false);

  RunResult r = install("", "A:");

  EXPECT_EQ(r.out, "BACKING-UP CURRENT FILE(S) TO DISKETTE ..\n" + diskette_prompt +
                       larger("X.DLL", 2001, 1024) + diskette_prompt + "Program ended.\n");
  EXPECT_FALSE(box.exists('A', "BACKUP/X.DLL"));
  EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), std::string(2000, 'c'));
}

// A module already patched before it copies nothing onto the diskette: the
// next module that does not fit still meets a diskette with nothing of the
// run on it.
TEST_F(FlowTest, AlreadyPatchedModuleLeavesTheDisketteWithNothingOfTheRun) {
  box.add_drive('A', "removable capacity=1024");
  add_module({"W.DLL", "\\QRB\\DLL", false, "w base", "w at 1234"});
  add_module({"X.DLL", "\\QRB\\DLL", true, std::string(1500, 'x'), "x at 1234"});
  box.put_file('C', "QRB/DLL/W.DLL", "w at 1234");
  box.put_file('C', "QRB/INSTALL/LOGU001.BAK",
               log_file({first_fix_record("W.DLL", "A:\\ARCHIVE\\W.DLL", "1234VOL")}));

  RunResult r = install("", "A:");

  EXPECT_EQ(r.out, "ARCHIVING BASE QRB 2.1 MODULES TO DISKETTE ...\n" + diskette_prompt +
                       "File, W.DLL, already patched.\n" + larger("X.DLL", 1501, 1024) +
                       diskette_prompt + "Program ended.\n");
}

// The diskette holds a copy that an interrupted run of the package made
// (W.DLL, now patched), so X.DLL (1500 bytes) finds 1024 of its 2048 bytes
// free: an empty diskette would take it, and nothing says otherwise.
struct EarlierCopyCase {
  const char* name;
  const char* copy;  // on the diskette
};

class EarlierCopyTest : public FlowTest, public ::testing::WithParamInterface<EarlierCopyCase> {};

TEST_P(EarlierCopyTest, DisketteWithACopyOfThePackageIsNotCalledTooSmall) {
  box.add_drive('A', "removable capacity=2048");
  box.put_file('A', GetParam().copy, std::string(1000, 'w'));
  add_module({"W.DLL", "\\QRB\\DLL", false, std::string(1000, 'w'), "w at 1234"});
  add_module({"X.DLL", "\\QRB\\DLL", true, std::string(1500, 'x'), "x at 1234"});
  box.put_file('C', "QRB/DLL/W.DLL", "w at 1234");
  box.put_file('C', "QRB/INSTALL/LOGU001.BAK",
               log_file({first_fix_record("W.DLL", "A:\\ARCHIVE\\W.DLL", "1234VOL")}));

  RunResult r = install("", "A:");

  EXPECT_EQ(r.out, "ARCHIVING BASE QRB 2.1 MODULES TO DISKETTE ...\n" + diskette_prompt +
                       "File, W.DLL, already patched.\n" +
                       "Not enough room on this diskette for file, X.DLL.\n" + diskette_prompt +
                       "Program ended.\n");
  EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), std::string(1500, 'x'));
}

const EarlierCopyCase earlier_copy_cases[] = {
    {"ArchiveCopy", "ARCHIVE/W.DLL"},
    {"BackupCopy", "BACKUP/W.DLL"},
};

INSTANTIATE_TEST_SUITE_P(Cases, EarlierCopyTest, ::testing::ValuesIn(earlier_copy_cases),
                         [](const ::testing::TestParamInfo<EarlierCopyCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace qrb_e2e
