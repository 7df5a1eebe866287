// Targets on which qrbadm's plan and the installer come to the same end:
// each install is run beside its plan (the plan check), and the plan must
// name, with its verdict and the condition's code, the stop that the
// installer meets before it changes anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/flow_fixture.h"

namespace qrb_e2e {
namespace {

// One target on which the plan and the install must agree. `setup` prepares it and fills the
// manifest; the test itself writes the package and runs both programs.
struct AgreementCase {
  const char* name;
  std::function<void(FlowTest*)> setup;
  std::string archive;        // the installer's third argument
  std::string verdict;        // the plan's
  // Empty for the refused cases, where only the verdict and the installer's last lines are
  // compared.
  std::string code;           // a condition the plan must name
  std::string installer_end;  // the installer's last lines
  // Does nothing unless a case sets it, so the test can call it without asking. A case needs it
  // when its setup would hinder the removal of the sandbox.
  std::function<void(FlowTest*)> cleanup = [](FlowTest*) {};
  // Lets GoogleTest show a case by its name in place of a dump of the object's bytes.
  friend void PrintTo(const AgreementCase& c, std::ostream* os) { *os << c.name; }
};

class PlanAgreementTest : public FlowTest,
                          public ::testing::WithParamInterface<AgreementCase> {};

// A patched module: its name, directory, base text and text after the fix. Tests after the table
// use it too.
const FlowModule x_dll = {"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1234"};

const AgreementCase agreement_cases[] = {
    {"DexoOfAnotherSizeWithoutTheSystemCopy",
     [](FlowTest* t) {
       t->add_module({"dexo.dll", "\\QRB\\DLL", true, "dexo base", "dexo at 1234"});
       // Replaces the base of 9 bytes by a file of 23, so the size alone shows that the module is
       // not at base level.
       t->box.put_file('C', "QRB/DLL/dexo.dll", "dexo changed by someone");
     },
     "D:", "stops", "not_base_level",
     "3) Re-install the PJ01234 fix.\n"},
    {"ArchiveBytesAtTheTopOfTheCount",
     [](FlowTest* t) {
       t->add_module(x_dll);
       // This is 4294966272, 1024 below the limit of a 32-bit count. D: is given 5000000000 free
       // bytes, a number that does not fit into 32 bits, and both programs must still come to the
       // same answer.
       t->manifest.archive_bytes = 0xFFFFFC00u;
       t->box.set_fixed_free_space('D', 5'000'000'000ull);
     },
     "D:", "stops", "archive_space", "Not enough space to archive on D:\n"},
    {"ArchiveDirectoryIsAFile",
     [](FlowTest* t) {
       t->add_module(x_dll);
       // A file takes the name that the archive directory needs, so the directory can be neither
       // found nor made.
       t->box.put_file('D', "ARCHIVE", "not a directory");
     },
     "D:", "stops", "archive_directory",
     "Could not create \\ARCHIVE directory. Program ended.\n"},
    {"ArchiveCopyIsADirectory",
     [](FlowTest* t) {
       t->add_module(x_dll);
       // Here the archive directory is usable, but the place of the copy itself is taken by a
       // directory, which cannot be written as a file.
       t->box.make_dir('D', "ARCHIVE/X.DLL");
     },
     "D:", "stops", "archive_copy_unusable",
     "D:\\ARCHIVE\\X.DLL is not a regular file, or this user may not read it.\n"
     "Path D:\\ARCHIVE\\X.DLL not Found. Program ended.\n"},
    {"InstallDirectoryIsImmutable",
     [](FlowTest* t) {
       t->add_module(x_dll);
       t->write_package();
       // An immutable directory takes no new files, so the work copy cannot be made there. The
       // cleanup has to clear the flag, or the directory could not be removed with the sandbox.
       t->box.set_immutable('C', "QRB/INSTALL", true);
     },
     "D:", "stops", "work_copy_unwritable",
     "C:\\QRB\\INSTALL\\LOGU001.BAK cannot be written (error 5, access is denied). "
     "Program ended.\n",
     [](FlowTest* t) { t->box.set_immutable('C', "QRB/INSTALL", false); }},
    {"InstallDirectoryIsAFile",
     [](FlowTest* t) {
       t->add_module(x_dll);
       // std::remove() takes away a directory only while it is empty, so this must come before
       // anything is put into it; the file then takes over its name.
       std::remove(t->box.host_path('C', "QRB/INSTALL").c_str());
       t->box.put_file('C', "QRB/INSTALL", "not a directory");
     },
     "D:", "stops", "install_directory_unusable",
     "Directory \\qrb\\install cannot be used (error 3, the directory does not exist). "
     "Program ended.\n"},
    {"ChangeNoteThatCannotBeRead",
     [](FlowTest* t) {
       t->add_module(x_dll);
       // A directory by the note's name makes the note exist and yet be unreadable. That is told
       // as damage, not taken for a target without a note.
       t->box.make_dir('C', "QRB/INSTALL/LOGU001.CHG");
     },
     "D:", "stops", "change_note_damaged",
     "The change note C:\\QRB\\INSTALL\\LOGU001.CHG is damaged or cannot be read "
     "(error 5, access is denied).\nCannot install fix. Program ended.\n"},
    {"WorkCopyWithARecordOfNoModule",
     [](FlowTest* t) {
       t->add_module(x_dll);
       // A record left at its initial values has no module name. The work copy is therefore
       // refused as damaged at its first record.
       t->box.put_file('C', "QRB/INSTALL/LOGU001.BAK", log_file({LogRecord{}}));
     },
     "D:", "refused", "",
     "C:\\QRB\\INSTALL\\LOGU001.BAK is damaged: its record 1 names no module. "
     "Program ended.\n"},
    {"TargetWithoutQrbDirectory",
     [](FlowTest* t) {
       t->box.add_drive('C', "fixed");
       t->add_module(x_dll, 1234, 'B', false);
     },
     "D:", "stops", "qrb_directory_missing", "Directory \\qrb not found. Program ended.\n"},
    {"PatchedRefixWhosePackageDirectoryIsMissing",
     [](FlowTest* t) {
       // The log has X.DLL in \QRB\OLD while the new package names \QRB\DLL, a directory that this
       // target lacks. A patched module starts from its base, so the stop comes when the archived
       // base is to be restored there.
       t->put_install_log(
           {FlowTest::old_record("X.DLL", "\\QRB\\OLD", 1001, "D:\\ARCHIVE\\X.DLL")});
       // The archived base must exist: without it the run would fail for want of the source and
       // not of the target directory.
       t->box.put_file('D', "ARCHIVE/X.DLL", "x base");
       t->box.put_file('C', "QRB/OLD/X.DLL", "x at 1001");
       t->add_module(x_dll, 1002, 'B', false);
     },
     "D:", "stops", "restore_target_missing",
     "Could not restore base QRB 2.1 file, D:\\ARCHIVE\\X.DLL, to your system.\n"
     "Program ended.\n"},
    {"ReplacedRefixWhosePackageDirectoryIsMissing",
     [](FlowTest* t) {
       // The same target, but the module is replaced whole. No base is restored, so no archived
       // copy is laid out, and the stop comes at the copy of the new module.
       t->put_install_log(
           {FlowTest::old_record("X.DLL", "\\QRB\\OLD", 1001, "D:\\ARCHIVE\\X.DLL")});
       t->box.put_file('C', "QRB/OLD/X.DLL", "x at 1001");
       t->add_module({"X.DLL", "\\QRB\\DLL", false, "x base", "x at 1002"}, 1002, 'B', false);
     },
     "D:", "stops", "replace_target_missing",
     "Could not copy new module to QRB 2.1 system. Program ended.\n"},
    {"DisketteDriveOnTheTargetsDirectoryWithTheModuleInArchive",
     [](FlowTest* t) {
       t->add_module({"X.DLL", "\\ARCHIVE", true, "x base", "x at 1234"});
       // A: and C: lead to the same host directory and the module lives in \ARCHIVE, so the
       // archive copy would be written over the very file it is to save.
       t->box.map_drive('A', t->box.host_path('C'), "removable capacity=1474560");
     },
     "A:", "stops", "archive_onto_itself",
     "A:\\ARCHIVE\\X.DLL and C:\\ARCHIVE\\X.DLL are the same file.\n"
     "Could not copy QRB 2.1 base module to A:\\ARCHIVE\\X.DLL. Program ended.\n"},
    {"DisketteDriveOnTheTargetsDirectoryWithTheModuleInBackup",
     [](FlowTest* t) {
       // X.DLL already has a fix, so its present level goes to \BACKUP, which is again the
       // module's own directory. The base is safe on D:, and only the way back to this level is
       // lost; the installer therefore asks, and the verdict is "asks" and not "stops".
       t->put_install_log(
           {FlowTest::old_record("X.DLL", "\\BACKUP", 1001, "D:\\ARCHIVE\\X.DLL")});
       t->box.put_file('D', "ARCHIVE/X.DLL", "x base");
       t->box.put_file('C', "BACKUP/X.DLL", "x at 1001");
       t->add_module({"X.DLL", "\\BACKUP", true, "x base", "x at 1002"}, 1002, 'B', false);
       t->box.map_drive('A', t->box.host_path('C'), "removable capacity=1474560");
     },
     "A:", "asks", "backup_onto_itself",
     "A:\\BACKUP\\X.DLL and C:\\BACKUP\\X.DLL are the same file.\n"
     "Could not copy current module to A:\\BACKUP\\X.DLL Drive not ready.\n"
     "You will not be able to back level to this module if you continue.\n"
     "Type Y to continue, any other key to end program:\n"},
    {"SingleFixInstalledAlready",
     [](FlowTest* t) {
       // The log already holds the package's own number, 1234, for this module.
       t->put_install_log(
           {FlowTest::old_record("X.DLL", "\\QRB\\DLL", 1234, "D:\\ARCHIVE\\X.DLL")});
       t->add_module(x_dll);
     },
     "D:", "refused", "",
     "Your LOGU001.QRB file indicates that this fix is already installed.\n"
     "Program ended.\n"},
    {"IncludedInAnInstalledCumulativePackage",
     [](FlowTest* t) {
       // Package 7 is installed and package 5 is offered, so the lower number counts as included
       // in the higher one. Only the end of the installer's message is compared.
       t->put_install_log({FlowTest::old_record("X.DLL", "\\QRB\\DLL", 7, "D:\\ARCHIVE\\X.DLL")});
       t->add_module(x_dll, 5);
     },
     "D:", "refused", "",
     "to install. Program ended.\n"},
    {"ModuleAsLargeAsAnEmptyDiskette",
     [](FlowTest* t) {
       // Module and diskette both have 1024 bytes. An exact fit is still too big, and no change of
       // diskette could help, so the plan stops instead of asking.
       t->box.add_drive('A', "removable capacity=1024");
       t->add_module({"X.DLL", "\\QRB\\DLL", true, std::string(1024, 'x'), "x at 1234"});
     },
     "A:", "stops", "module_too_big",
     "Place ARCHIVE/BACKUP diskette in A: drive and press any key to continue\n"
     "Program ended.\n"},
};

TEST_P(PlanAgreementTest, PlanNamesWhereTheInstallStops) {
  const AgreementCase& c = GetParam();
  c.setup(this);
  // Has to follow the setup, which adds the modules to the manifest that is written here.
  write_package();
  PlanSeen seen;
  RunResult r = install_checked_against_plan(box, {"B:", "C:", c.archive}, "", &seen);
  // Runs before the checks, and nothing above it can leave the test early by an ASSERT, so an
  // immutable directory is always released.
  c.cleanup(this);
  EXPECT_EQ(seen.verdict, c.verdict);
  if (!c.code.empty()) {
    auto named = std::find(seen.codes.begin(), seen.codes.end(), c.code);
    EXPECT_NE(named, seen.codes.end()) << "the plan does not name " << c.code;
    // A stop that the installer meets before it asks anything is told in
    // its own lines, from the first.
    if (named != seen.codes.end() && c.verdict == "stops" && first_question(r.out).empty()) {
      // `texts` runs parallel to `codes`: the position of the code found is that of its wording.
      const std::string& text = seen.texts[static_cast<std::size_t>(named - seen.codes.begin())];
      bool same = false;
      // The case does not say how many lines the stop takes, so the last one, two and up to eight
      // lines are tried until one joins to the plan's text. A stop told in more than eight lines
      // would not match.
      for (std::size_t count = 1; count <= 8 && !same; ++count)
        same = last_lines_joined(r.out, count) == text;
      EXPECT_TRUE(same) << "the plan tells " << c.code << " as \"" << text << "\"";
    }
  }
  // The size is compared first because the subtraction is unsigned: for output shorter than the
  // expected end it would wrap round, and compare() would throw.
  EXPECT_TRUE(r.out.size() >= c.installer_end.size() &&
              r.out.compare(r.out.size() - c.installer_end.size(), std::string::npos,
                            c.installer_end) == 0)
      << r.out;
  // The end alone does not rule out an earlier success message, so the whole output is searched.
  EXPECT_EQ(r.out.find("Fix successfully applied."), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlanAgreementTest, ::testing::ValuesIn(agreement_cases),
                         [](const auto& param_info) {
                           return std::string(param_info.param.name);
                         });

// A removable archive drive is measured by the diskette the installer will
// meet there: an empty one of the table's capacity, also while the drive
// is empty or holds the fix package.
TEST_F(FlowTest, PlanOfAnEmptyDiskDriveTakesTheCapacityOfTheTable) {
  // The drive points at a directory that is not there, which stands for a drive without a
  // diskette.
  box.map_drive('A', box.root() + "/no-diskette", "removable capacity=1474560");
  add_module(x_dll);
  write_package();
  PlanSeen seen;
  RunResult r = install_checked_against_plan(box, {"B:", "C:", "A:"}, "", &seen);
  EXPECT_EQ(seen.verdict, "asks");
  // Compared as a whole list: the need for diskettes must be the only condition the plan names.
  EXPECT_EQ(seen.codes, std::vector<std::string>{"diskettes"});
  EXPECT_EQ(seen.diskette_room, 1474560u);
}

// Without a capacity in the table and with no diskette in the drive,
// nothing tells the room: the installer asks for a diskette, and the plan
// says so without judging any module too big for one.
TEST_F(FlowTest, PlanOfAnEmptyDriveWithoutACapacityCountsNoDiskette) {
  box.map_drive('A', box.root() + "/no-diskette", "removable");
  add_module(x_dll);
  write_package();
  PlanSeen seen;
  RunResult r = install_checked_against_plan(box, {"B:", "C:", "A:"}, "", &seen);
  EXPECT_EQ(seen.verdict, "asks");
  EXPECT_EQ(seen.codes, std::vector<std::string>{"diskettes"});
  // An unknown room has a flag of its own, so that it is not mistaken for a room of 0 bytes, in
  // which no module would fit.
  EXPECT_FALSE(seen.diskette_room_known);
  EXPECT_NE(r.out.find("Place ARCHIVE/BACKUP diskette in A: drive and press any key to continue\n"),
            std::string::npos)
      << r.out;
  // The text form is asked for separately, since the check above gives only the parsed plan.
  RunResult text = box.run_program(QRB_BIN_DIR "/qrbadm", {"plan", "B:", "C:", "A:"});
  EXPECT_NE(text.out.find("Archive: diskettes of a size that nothing tells (no capacity in the "
                          "drive table, no diskette in the drive).\n"),
            std::string::npos)
      << text.out;
}

// The fix diskette sits in the drive that is also the archive drive, so the room left on it must
// not be taken for that of the archive diskette.
TEST_F(FlowTest, PlanWithThePackageInTheArchiveDriveTakesAnEmptyDiskette) {
  box.add_drive('A', "removable capacity=4096");
  write_patch_tool('A');
  // README.1ST and the module of 1500 bytes make 4000 of the 4096 bytes even before the tool and
  // the manifest. A further copy of 1500 cannot fit here, but it does fit on an empty diskette.
  box.put_file('A', "README.1ST", std::string(2500, 'r'));
  add_module({"X.DLL", "\\QRB\\DLL", true, std::string(1500, 'x'), "x at 1234"}, 1234, 'A');
  // Written after add_module(), which fills the manifest, and straight to A:, where this package
  // lies.
  box.put_file('A', "module.log", manifest_file(manifest));
  PlanSeen seen;
  RunResult r = install_checked_against_plan(box, {"A:", "C:", "A:"}, "", &seen);
  EXPECT_EQ(seen.verdict, "asks");
  EXPECT_EQ(seen.codes, std::vector<std::string>{"diskettes"});
  // The full capacity, not what the fix diskette has left.
  EXPECT_EQ(seen.diskette_room, 4096u);
  // The installer finds the fix diskette full and asks for another.
  EXPECT_NE(r.out.find("Not enough room on this diskette for file, X.DLL.\n"), std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace qrb_e2e
