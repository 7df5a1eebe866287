// Safeguard copies that would not be safeguards, and a patch tool whose
// success is not real. In each case the installer must stop before the
// module is changed (or before it is recorded), say why, and leave the
// base copy it relies on as it was.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "e2e/flow_fixture.h"

namespace qrb_e2e {
namespace {

const char* const fixed_start = "ARCHIVING QRB 2.1 BASE MODULES TO D: ...\nPATCHING BASE MODULES...\n";

// The archive copy would be the module itself: two letters for one
// directory, the target given as its own archive drive, or a diskette drive
// mapped onto the target's directory, with the module stored in \ARCHIVE.
struct SelfCopyCase {
  const char* name;
  std::function<void(FlowTest*)> map_archive;
  std::string archive;  // the third argument
  std::string answers;
  std::string output;
};

class CopyOntoItselfTest : public FlowTest, public ::testing::WithParamInterface<SelfCopyCase> {};

TEST_P(CopyOntoItselfTest, FirstFixStopsAndKeepsTheOnlyBaseCopy) {
  const SelfCopyCase& c = GetParam();
  add_module({"X.DLL", "\\ARCHIVE", true, "x base", "x at 1234"});
  c.map_archive(this);

  RunResult r = install(c.answers, c.archive);

  EXPECT_EQ(r.out, c.output);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(box.read_file('C', "ARCHIVE/X.DLL"), "x base");
  EXPECT_TRUE(calls_of(patch_calls()).empty());
  EXPECT_FALSE(box.exists('C', "QRB/INSTALL/LOGU001.BAK"));
  EXPECT_FALSE(box.exists('C', "QRB/INSTALL/LOGU001.QRB"));
}

const SelfCopyCase self_copy_cases[] = {
    {"TwoLettersForOneDirectory",
     [](FlowTest* t) { t->box.map_drive('D', t->box.host_path('C'), "fixed"); }, "D:", "",
     fixed_start + std::string("D:\\ARCHIVE\\X.DLL and C:\\ARCHIVE\\X.DLL are the same file.\n") +
         "Path D:\\ARCHIVE\\X.DLL not Found. Program ended.\n"},
    {"TargetIsItsOwnArchiveDrive", [](FlowTest*) {}, "C:", "",
     "ARCHIVING QRB 2.1 BASE MODULES TO C: ...\nPATCHING BASE MODULES...\n"
     "C:\\ARCHIVE\\X.DLL and C:\\ARCHIVE\\X.DLL are the same file.\n"
     "Path C:\\ARCHIVE\\X.DLL not Found. Program ended.\n"},
    {"DisketteDriveOnTheTargetsDirectory",
     [](FlowTest* t) {
       t->box.map_drive('A', t->box.host_path('C'), "removable capacity=1474560");
     },
     "A:", "\n",
     "ARCHIVING BASE QRB 2.1 MODULES TO DISKETTE ...\n"
     "Place ARCHIVE/BACKUP diskette in A: drive and press any key to continue\n"
     "A:\\ARCHIVE\\X.DLL and C:\\ARCHIVE\\X.DLL are the same file.\n"
     "Could not copy QRB 2.1 base module to A:\\ARCHIVE\\X.DLL. Program ended.\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, CopyOntoItselfTest, ::testing::ValuesIn(self_copy_cases),
                         [](const ::testing::TestParamInfo<SelfCopyCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// A re-fix whose backup would be the module itself offers to go on without
// a backup instead of taking the module for its own backup.
TEST_F(FlowTest, RefixBackupOntoItselfIsReportedAsNoBackup) {
  box.map_drive('D', box.host_path('C'), "fixed");
  put_install_log({old_record("X.DLL", "\\BACKUP", 1001, "D:\\ARCHIVE\\X.DLL")});
  box.put_file('C', "ARCHIVE/X.DLL", "x base");
  box.put_file('C', "BACKUP/X.DLL", "x at 1001");
  add_module({"X.DLL", "\\BACKUP", true, "x base", "x at 1002"}, 1002, 'B', false);

  RunResult r = install("n\n");

  EXPECT_EQ(r.out,
            "BACKING-UP CURRENT FILE(S) to D:\nPATCHING BASE QRB 2.1 MODULE(S) ...\n"
            "D:\\BACKUP\\X.DLL and C:\\BACKUP\\X.DLL are the same file.\n"
            "Could not copy current module to D:\\BACKUP\\X.DLL Drive not ready.\n"
            "You will not be able to back level to this module if you continue.\n"
            "Type Y to continue, any other key to end program:\n");
  EXPECT_EQ(box.read_file('C', "BACKUP/X.DLL"), "x at 1001");
  EXPECT_EQ(box.read_file('C', "ARCHIVE/X.DLL"), "x base");
  EXPECT_TRUE(calls_of(patch_calls()).empty());
  EXPECT_FALSE(box.exists('C', "QRB/INSTALL/LOGU001.BAK"));
}

// Two systems archive to one drive. What \ARCHIVE\X.DLL already holds
// decides: another system's base (of any size) stops the first fix before
// X.DLL changes; a copy equal to X.DLL, as an interrupted run leaves it, is
// taken again.
struct SharedArchiveCase {
  const char* name;
  const char* archived;  // \ARCHIVE\X.DLL before the run
  bool refused;
};

class SharedArchiveTest : public FlowTest,
                          public ::testing::WithParamInterface<SharedArchiveCase> {};

std::string in_the_way(const std::string& copy) {
  return "The archive copy " + copy + " differs from C:\\QRB\\DLL\\X.DLL.\n" +
         "It may be the base level of another system: it is kept, and C:\\QRB\\DLL\\X.DLL is "
         "not changed. Program ended.\n";
}

TEST_P(SharedArchiveTest, FixedArchiveDrive) {
  const SharedArchiveCase& c = GetParam();
  add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1234"});
  box.put_file('D', "ARCHIVE/X.DLL", c.archived);

  RunResult r = install();

  if (c.refused) {
    EXPECT_EQ(r.out, fixed_start + in_the_way("D:\\ARCHIVE\\X.DLL"));
    EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "x base");
    EXPECT_EQ(box.read_file('D', "ARCHIVE/X.DLL"), c.archived);
    EXPECT_TRUE(calls_of(patch_calls()).empty());
    EXPECT_FALSE(box.exists('C', "QRB/INSTALL/LOGU001.BAK"));
  } else {
    EXPECT_EQ(r.out, fixed_start + std::string("PATCHING X.DLL ... \nFix successfully applied.\n"));
    EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "x at 1234");
    EXPECT_EQ(box.read_file('D', "ARCHIVE/X.DLL"), "x base");
    EXPECT_EQ(installed_log().size(), 1u);
  }
}

TEST_P(SharedArchiveTest, ArchiveDiskette) {
  const SharedArchiveCase& c = GetParam();
  add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1234"});
  box.add_drive('A', "removable capacity=1474560");
  box.put_file('A', "ARCHIVE/X.DLL", c.archived);

  RunResult r = install("\n\n", "A:");

  std::string prompt =
      "ARCHIVING BASE QRB 2.1 MODULES TO DISKETTE ...\n"
      "Place ARCHIVE/BACKUP diskette in A: drive and press any key to continue\n";
  if (c.refused) {
    EXPECT_EQ(r.out, prompt + in_the_way("A:\\ARCHIVE\\X.DLL"));
    EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "x base");
    EXPECT_EQ(box.read_file('A', "ARCHIVE/X.DLL"), c.archived);
    EXPECT_TRUE(calls_of(patch_calls()).empty());
  } else {
    EXPECT_EQ(r.out, prompt + "PATCHING BASE MODULES...\nPATCHING X.DLL ... \n" +
                         "Fix successfully applied.\n");
    EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "x at 1234");
    EXPECT_EQ(box.read_file('A', "ARCHIVE/X.DLL"), "x base");
  }
}

const SharedArchiveCase shared_archive_cases[] = {
    {"AnotherSystemsBaseOfAnotherSize", "other system's x base", true},
    {"AnotherSystemsBaseOfTheSameSize", "X BASE", true},
    {"EmptyFile", "", true},
    {"CopyEqualToTheModule", "x base", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, SharedArchiveTest, ::testing::ValuesIn(shared_archive_cases),
                         [](const ::testing::TestParamInfo<SharedArchiveCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// A patch tool that ends with status 0 but did not bring the module to its
// new level: the step fails as a failing tool does, nothing is recorded, the
// base copies stay, and the module gets the level it had before its turn
// back from its safeguard copy, so that a rerun finds it as it was.
struct FalseSuccessCase {
  const char* name;
  const char* tool_shell;  // what the tool does to the module "$m"
  std::string cause;       // the line before the failure line, %s: module path
  bool comes_back;         // false: the tool left what no copy can replace
};

class PatchToolSuccessTest : public FlowTest,
                             public ::testing::WithParamInterface<FalseSuccessCase> {
 public:
  // `also`: shell lines the tool runs after what it does to the module.
  void write_false_patch_tool(const std::string& also = "") {
    StandInTool tool;
    tool.record_file = patch_calls();
    tool.extra_shell = std::string("m=\"${3#-f:}\"\n") + GetParam().tool_shell + "\n" + also;
    write_stand_in_tool(box.host_path('B', "PATCH.EXE"), tool);
  }
  std::string cause(const std::string& module) const {
    std::string line = GetParam().cause;
    line.replace(line.find("%s"), 2, module);
    return line;
  }
  // The line that says whether the level before came back from `copy`.
  std::string put_back(const std::string& module, const std::string& copy) const {
    if (GetParam().comes_back) return module + " is back at its level before, from " + copy + ".\n";
    return module + " could not be brought back to its level before from " + copy + ".\n";
  }
};

const char* const tool_failed = "Execution of PATCH.EXE terminated prematurely. Program ended.\n";

TEST_P(PatchToolSuccessTest, FirstFixIsNotRecorded) {
  plan_check = false;  // the patch tool fails when it runs
  add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1234"});
  box.put_file('C', "QRB/DLL/X.DLL", "x base", {{"user.qrb.type", "dll"}});
  write_false_patch_tool();

  RunResult r = install();

  EXPECT_EQ(r.out, fixed_start + std::string("PATCHING X.DLL ... \n") +
                       cause("C:\\QRB\\DLL\\X.DLL") +
                       put_back("C:\\QRB\\DLL\\X.DLL", "D:\\ARCHIVE\\X.DLL") + tool_failed);
  EXPECT_EQ(calls_of(patch_calls()).size(), 1u);
  EXPECT_EQ(box.read_file('D', "ARCHIVE/X.DLL"), "x base");
  EXPECT_FALSE(box.exists('C', "QRB/INSTALL/LOGU001.BAK"));
  EXPECT_FALSE(box.exists('C', "QRB/INSTALL/LOGU001.QRB"));
  if (!GetParam().comes_back) return;
  EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "x base");
  EXPECT_EQ(box.read_xattrs('C', "QRB/DLL/X.DLL"), (Xattrs{{"user.qrb.type", "dll"}}));
  // Nothing is left that only a run of this package could clear.
  EXPECT_FALSE(box.exists('C', "QRB/INSTALL/LOGU001.CHG"));

  // With a patch tool that works, the rerun is an install like any other.
  write_patch_tool('B');
  RunResult again = install();
  EXPECT_EQ(again.out, fixed_start + std::string("PATCHING X.DLL ... \nFix successfully applied.\n"));
  EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "x at 1234");
  EXPECT_EQ(compare_records({first_fix_record("X.DLL", "D:\\ARCHIVE\\X.DLL")}, installed_log()), "");
}

TEST_P(PatchToolSuccessTest, RefixIsNotRecorded) {
  plan_check = false;  // the patch tool fails when it runs
  std::vector<LogRecord> before = {old_record("X.DLL", "\\QRB\\DLL", 1001, "D:\\ARCHIVE\\X.DLL")};
  put_install_log(before);
  box.put_file('D', "ARCHIVE/X.DLL", "x base");
  box.put_file('C', "QRB/DLL/X.DLL", "x at 1001");
  add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1002"}, 1002, 'B', false);
  write_false_patch_tool();

  RunResult r = install();

  EXPECT_EQ(r.out, "BACKING-UP CURRENT FILE(S) to D:\nPATCHING BASE QRB 2.1 MODULE(S) ...\n"
                   "PATCHING X.DLL ...\n" +
                       cause("C:\\QRB\\DLL\\X.DLL") +
                       put_back("C:\\QRB\\DLL\\X.DLL", "D:\\BACKUP\\X.DLL") + tool_failed);
  EXPECT_EQ(box.read_file('D', "ARCHIVE/X.DLL"), "x base");
  EXPECT_EQ(box.read_file('D', "BACKUP/X.DLL"), "x at 1001");
  EXPECT_FALSE(box.exists('C', "QRB/INSTALL/LOGU001.BAK"));
  EXPECT_EQ(box.read_file('C', "QRB/INSTALL/LOGU001.QRB"), log_file(before));
  if (!GetParam().comes_back) return;
  // The level of package 1001, not the base level the re-fix restored.
  EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "x at 1001");
  EXPECT_FALSE(box.exists('C', "QRB/INSTALL/LOGU001.CHG"));

  write_patch_tool('B');
  RunResult again = install();
  EXPECT_EQ(again.out, "BACKING-UP CURRENT FILE(S) to D:\nPATCHING BASE QRB 2.1 MODULE(S) ...\n"
                       "PATCHING X.DLL ...\nFix successfully applied.\n");
  EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "x at 1002");
  EXPECT_EQ(box.read_file('D', "BACKUP/X.DLL"), "x at 1001");
}

// With the archive copy on a diskette, the diskette that the archive phase
// labelled is still in the drive when the fix package lies on a fixed disk:
// the copy is at hand and taken.
TEST_P(PatchToolSuccessTest, FirstFixTakesTheLevelBeforeFromTheArchiveDisketteInTheDrive) {
  plan_check = false;  // the patch tool fails when it runs
  box.add_drive('A', "removable capacity=1474560");
  add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1234"});
  write_false_patch_tool();

  RunResult r = install("\n", "A:");

  EXPECT_EQ(r.out, "ARCHIVING BASE QRB 2.1 MODULES TO DISKETTE ...\n"
                   "Place ARCHIVE/BACKUP diskette in A: drive and press any key to continue\n"
                   "PATCHING BASE MODULES...\nPATCHING X.DLL ... \n" +
                       cause("C:\\QRB\\DLL\\X.DLL") +
                       put_back("C:\\QRB\\DLL\\X.DLL", "A:\\ARCHIVE\\X.DLL") + tool_failed);
  EXPECT_EQ(volume_label(box.host_path('A', "")), "1234VOL");
  EXPECT_EQ(box.read_file('A', "ARCHIVE/X.DLL"), "x base");
  if (GetParam().comes_back) {
    EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "x base");
  }
  EXPECT_FALSE(box.exists('C', "QRB/INSTALL/LOGU001.BAK"));
}

// Another diskette in the drive by then, even one with a file of the copy's
// path, is not the archive diskette: nothing is taken from it.
TEST_P(PatchToolSuccessTest, FirstFixTakesNothingFromAnotherDisketteInTheDrive) {
  plan_check = false;  // the patch tool fails when it runs
  box.add_drive('A', "removable capacity=1474560");
  add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1234"});
  // The tool also puts another diskette in: the same files, another label.
  write_false_patch_tool("setfattr -n user.qrb.volume -v OTHERVOL " +
                         shell_quote(box.host_path('A', "")) + "\n");

  RunResult r = install("\n", "A:");

  EXPECT_EQ(r.out, "ARCHIVING BASE QRB 2.1 MODULES TO DISKETTE ...\n"
                   "Place ARCHIVE/BACKUP diskette in A: drive and press any key to continue\n"
                   "PATCHING BASE MODULES...\nPATCHING X.DLL ... \n" +
                       cause("C:\\QRB\\DLL\\X.DLL") + tool_failed);
  EXPECT_EQ(volume_label(box.host_path('A', "")), "OTHERVOL");
  if (std::string(GetParam().name) == "WritesAnotherSize") {
    EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "x at 12345");
  }
}

const FalseSuccessCase false_success_cases[] = {
    {"DeletesTheModule", "rm -f \"$m\"", "PATCH.EXE left no readable %s.\n", true},
    {"LeavesTheModuleUnchanged", ":", "PATCH.EXE left %s with 6 bytes; its new level has 9.\n",
     true},
    {"WritesAnotherSize", "printf 'x at 12345' > \"$m\"",
     "PATCH.EXE left %s with 10 bytes; its new level has 9.\n", true},
    {"LeavesADirectory", "rm -f \"$m\" && mkdir \"$m\"", "PATCH.EXE left no readable %s.\n",
     false},
};

INSTANTIATE_TEST_SUITE_P(Cases, PatchToolSuccessTest, ::testing::ValuesIn(false_success_cases),
                         [](const ::testing::TestParamInfo<FalseSuccessCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace qrb_e2e
