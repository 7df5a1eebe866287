// The re-fix flow end to end: a second package over a system that an
// earlier package fixed. Each module is backed up where its last fix left
// it, a patched module is first restored to base level from the copy its
// first fix archived, and the new records follow the old ones.

#include <gtest/gtest.h>

#include <functional>

#include "e2e/flow_fixture.h"

namespace qrb_e2e {
namespace {

// The first two headings open the re-fix flow when copies go to fixed drive D:. They are printed
// once, before the first module, so the expected outputs below start with this pair. A diskette
// run words the backup heading differently.
const char* const backing_up_to_d = "BACKING-UP CURRENT FILE(S) to D:\n";
const char* const patching_refix = "PATCHING BASE QRB 2.1 MODULE(S) ...\n";
const char* const applied = "Fix successfully applied.\n";

// Shared start for the re-fix tests: the record that package 1001 left and a system built around
// it. The members are public because the setup lambdas of the failure cases, which stand outside
// the class, use them through a pointer.
class RefixTest : public FlowTest {
 public:
  // X.DLL was patched by package 1001 in \QRB\DLL, its base archived on D:.
  LogRecord x_fixed_once = old_record("X.DLL", "\\QRB\\DLL", 1001, "D:\\ARCHIVE\\X.DLL");

  // `first_fix` is what the log claims and `current_dir` is where the file really lies, so a test
  // can make the two disagree. The archived base goes on D: whatever `first_fix.archive_path`
  // says, and a test that names another drive must place the copy there itself.
  void system_with_x(const LogRecord& first_fix, const std::string& current_dir = "\\QRB\\DLL") {
    put_install_log({first_fix});
    box.put_file('D', "ARCHIVE/X.DLL", "x base");
    box.put_file('C', rel_path(current_dir, "X.DLL"), "x at 1001");
    // The closing `false` puts the module in the re-fix flow; calls without it, as for N.DLL and
    // F.DLL below, land in the first-fix flow. The three levels differ in size as well as text: 6
    // bytes for the base, 9 at 1001 and 14 at 1002.
    add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1002, new"}, 1002, 'B', false);
  }
};

TEST_F(RefixTest, BacksUpRestoresBaseThenPatchesAndReplaces) {
  LogRecord r_fixed_once = old_record("R.EXE", "\\QRB\\BIN", 1001, "D:\\ARCHIVE\\R.EXE");
  // R.EXE was replaced whole by package 1001, not patched. Its record must come through the run
  // with this value unchanged.
  r_fixed_once.apply_patch = 'N';
  put_install_log({x_fixed_once, r_fixed_once});
  box.put_file('D', "ARCHIVE/X.DLL", "x base");
  box.put_file('D', "ARCHIVE/R.EXE", "r base");
  box.put_file('C', "QRB/DLL/X.DLL", "x at 1001");
  box.put_file('C', "QRB/BIN/R.EXE", "r at 1001");
  add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1002, new"}, 1002, 'B', false);
  add_module({"R.EXE", "\\QRB\\BIN", false, "r base", "r at 1002"}, 1002, 'B', false);
  // The fix package on a diskette is not asked back: no diskette left its
  // drive, as the archived copy lies on a fixed disk.
  box.set_drive_options('B', "removable");

  RunResult r = install();

  EXPECT_EQ(r.out, std::string(backing_up_to_d) + patching_refix + "PATCHING X.DLL ...\n" +
                       "Copying full-module R.EXE to QRB 2.1 system ...\n" + applied);
  // The backups hold the 1001 level. Had the base been restored before the backup was made, this
  // would read "x base".
  EXPECT_EQ(box.read_file('D', "BACKUP/X.DLL"), "x at 1001");
  EXPECT_EQ(box.read_file('D', "BACKUP/R.EXE"), "r at 1001");
  // The restore only reads the archived copy. It must stay at base level, since a later re-fix
  // starts from it again.
  EXPECT_EQ(box.read_file('D', "ARCHIVE/X.DLL"), "x base");
  // This is the content the patch tool found when it ran, which shows that the base was in place
  // before the patch. R.EXE has no entry because it is copied, not patched.
  EXPECT_EQ(patch_seen(), "X.DLL=x base\n");
  EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "x at 1002, new");
  EXPECT_EQ(box.read_file('C', "QRB/BIN/R.EXE"), "r at 1002");
  // Each entry is the directory the tool ran in, a bar, then its arguments. The module and patch
  // are given as bare names, so the working directory decides which X.DLL is changed.
  EXPECT_EQ(calls_of(patch_calls()),
            (std::vector<std::string>{"/C/QRB/DLL|/Q /NOP -f:X.DLL /NOSUBDIRSEARCH X.PAT"}));
  // Both calls name the same TEMPEA.EAS, so /S has to come before /J. Only the patched module
  // needs them; R.EXE causes no call.
  EXPECT_EQ(calls_of(atrkit_calls()),
            (std::vector<std::string>{"/C/QRB/DLL|X.DLL TEMPEA.EAS /S",
                                      "/C/QRB/DLL|X.DLL TEMPEA.EAS /J"}));
  EXPECT_FALSE(box.exists('C', "QRB/INSTALL/LOGU001.BAK"));
  // An empty string means that the two lists match. The two old records stay as they were, and the
  // two new ones follow in the order the modules were handled.
  EXPECT_EQ(compare_records({x_fixed_once, r_fixed_once,
                             refix_record("X.DLL", "D:\\BACKUP\\X.DLL"),
                             refix_record("R.EXE", "D:\\BACKUP\\R.EXE")},
                            installed_log()),
            "");
}

// The last fix put the module in a directory the user typed then; the
// backup reads it from there, while the base level and the patch go to the
// directory of this package's record.
TEST_F(RefixTest, ModuleLastFixedInATypedDirectoryIsBackedUpFromThere) {
  LogRecord typed = x_fixed_once;
  put_text(typed.pathname, "\\CUSTOM");
  // Record and file agree here, both on \CUSTOM, so no path is asked for although the package
  // names \QRB\DLL.
  system_with_x(typed, "\\CUSTOM");
  // X.DLL was put only in \CUSTOM, so the directory that receives the restored base is made here,
  // empty.
  box.make_dir('C', "QRB/DLL");

  RunResult r = install();

  EXPECT_EQ(r.out, std::string(backing_up_to_d) + patching_refix + "PATCHING X.DLL ...\n" +
                       applied);
  EXPECT_EQ(box.read_file('D', "BACKUP/X.DLL"), "x at 1001");
  // The copy in \CUSTOM is read for the backup and then left alone, so the system ends up with two
  // X.DLL files at different levels.
  EXPECT_EQ(box.read_file('C', "CUSTOM/X.DLL"), "x at 1001");
  EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "x at 1002, new");
  EXPECT_EQ(calls_of(patch_calls()),
            (std::vector<std::string>{"/C/QRB/DLL|/Q /NOP -f:X.DLL /NOSUBDIRSEARCH X.PAT"}));
  EXPECT_EQ(compare_records({typed, refix_record("X.DLL", "D:\\BACKUP\\X.DLL")}, installed_log()),
            "");
}

TEST_F(RefixTest, ModuleMovedSinceItsLastFixIsFoundAtTheAnsweredPath) {
  // The record still says \QRB\DLL while the file lies in \MOVED. This mismatch is what makes the
  // installer ask for the path.
  system_with_x(x_fixed_once, "\\MOVED");

  RunResult r = install("\\MOVED\n");

  EXPECT_EQ(r.out, std::string(backing_up_to_d) + patching_refix + banner(21) +
                       "Current QRB 2.1 module does not exist as C:\\QRB\\DLL\\X.DLL\n" +
                       "Your QRB 2.1 system may be customized. Please enter the\n" +
                       "path of X.DLL, Ex. \\QRB\\DLL ,or enter to end program.\n" + "Path => " +
                       "PATCHING X.DLL ...\n" + applied);
  EXPECT_EQ(box.read_file('D', "BACKUP/X.DLL"), "x at 1001");
  // The answer redirects the whole step: the base is restored, patched and left in \MOVED, unlike
  // the typed-directory case above, where the result goes to the package's own directory.
  EXPECT_EQ(box.read_file('C', "MOVED/X.DLL"), "x at 1002, new");
  EXPECT_EQ(patch_seen(), "X.DLL=x base\n");
  LogRecord expected = refix_record("X.DLL", "D:\\BACKUP\\X.DLL");
  // The new record has to carry the answered path, because the next re-fix looks for the module
  // where the last record says it is.
  put_text(expected.pathname, "\\MOVED");
  EXPECT_EQ(compare_records({x_fixed_once, expected}, installed_log()), "");
}

TEST_F(RefixTest, BaseIsRestoredFromTheDriveOfTheFirstFix) {
  LogRecord on_a = x_fixed_once;
  put_text(on_a.archive_path, "A:\\ARCHIVE\\X.DLL");
  system_with_x(on_a);
  box.add_drive('A', "fixed");
  box.put_file('A', "ARCHIVE/X.DLL", "x base");
  // `system_with_x` also put a base copy on D:. With that one removed, only the copy on A: can
  // supply the base, so a run that ignored the recorded drive would fail.
  std::remove(box.host_path('D', "ARCHIVE/X.DLL").c_str());

  RunResult r = install();

  EXPECT_EQ(r.out, std::string(backing_up_to_d) + patching_refix + "PATCHING X.DLL ...\n" +
                       applied);
  EXPECT_EQ(patch_seen(), "X.DLL=x base\n");
  EXPECT_EQ(box.read_file('D', "BACKUP/X.DLL"), "x at 1001");
  // The drive of the first fix is used for reading the base only. The backup goes to the archive
  // drive of this run, D:.
  EXPECT_FALSE(box.exists('A', "BACKUP"));
}

// Without a known base size there is nothing to hold the archived copy to.
TEST_F(RefixTest, ArchivedCopyIsTakenAsItIsWhenTheBaseSizeIsUnknown) {
  put_install_log({x_fixed_once});
  box.put_file('D', "ARCHIVE/X.DLL", "x base of some size");
  box.put_file('C', "QRB/DLL/X.DLL", "x at 1001");
  // The final 0 is the unknown base size. The archived text is 19 bytes long, as is the one that
  // the next test expects to be refused against a known size of 6.
  add_module({"X.DLL", "\\QRB\\DLL", true, "", "x at 1002, new", 0}, 1002, 'B', false);

  RunResult r = install();

  EXPECT_EQ(r.out, std::string(backing_up_to_d) + patching_refix + "PATCHING X.DLL ...\n" +
                       applied);
  EXPECT_EQ(patch_seen(), "X.DLL=x base of some size\n");
}

// A copy of another size on a fixed disk: the user is asked to copy the
// base level there; at the end of input the question ends the run.
TEST_F(RefixTest, ArchivedCopyOfAnotherSizeOnAFixedDiskIsRefused) {
  system_with_x(x_fixed_once);
  box.put_file('D', "ARCHIVE/X.DLL", "x base, but changed");

  // The empty answer string makes the input end at the question, which has to count as a refusal
  // and not lead to endless asking.
  RunResult r = install("");

  EXPECT_EQ(r.out, std::string(backing_up_to_d) + patching_refix + banner(26) +
                       "File at, D:\\ARCHIVE\\X.DLL, is not QRB 2.1 GA level of X.DLL\n" +
                       "Copy the QRB 2.1 GA level file, X.DLL, to D:\\ARCHIVE\\X.DLL.\n" +
                       "If you can open another QRB session, perform the copy, then return to\n" +
                       "this session and enter any key except Q to continue. Enter Q to end "
                       "program.\n" +
                       "Program ended.\n");
  // The size is checked before the archived copy is written over the module, so a refused copy
  // leaves the 1001 level in place.
  EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "x at 1001");
  EXPECT_FALSE(box.exists('C', "QRB/INSTALL/LOGU001.BAK"));
}

// A failure in the re-fix flow's only module: what the run prints after
// the loop's heading. The re-fix form words its messages its own way.
struct RefixFailureCase {
  const char* name;
  // The case table is built before any test object exists, so each setup receives the running test
  // as an argument.
  std::function<void(RefixTest*)> setup;
  const char* answers;
  std::string output;
};

class RefixFailureTest : public RefixTest,
                         public ::testing::WithParamInterface<RefixFailureCase> {};

TEST_P(RefixFailureTest, EndsTheRunWithItsMessagesAndRecordsNothing) {
  const RefixFailureCase& c = GetParam();
  // The setup writes the install log, so it must run before `log_before` is read.
  c.setup(this);
  std::string log_before = box.read_file('C', "QRB/INSTALL/LOGU001.QRB");

  RunResult r = install(c.answers);

  EXPECT_EQ(r.out, std::string(backing_up_to_d) + patching_refix + c.output);
  EXPECT_EQ(box.read_file('C', "QRB/INSTALL/LOGU001.QRB"), log_before);
  EXPECT_FALSE(box.exists('C', "QRB/INSTALL/LOGU001.BAK"));
}

const RefixFailureCase refix_failure_cases[] = {
    {"PatchFileMissing",
     [](RefixTest* t) {
       t->system_with_x(t->x_fixed_once);
       // Adding the module put the patch on B:, so it can be removed only afterwards. The expected
       // output has no "PATCHING X.DLL ..." line, as the missing patch is noticed before that line
       // is printed.
       std::remove(t->box.host_path('B', "X.PAT").c_str());
     },
     "",
     "New patch, B:\\X.PAT, does not exist.\n"
     "Could not copy new patch to QRB 2.1 system. Program ended. \n"},
    {"AttributeToolMissingAndAnswerN",
     [](RefixTest* t) {
       t->system_with_x(t->x_fixed_once);
       std::remove(t->box.host_path('C', "QRB/ATRKIT.EXE").c_str());
     },
     "n\n",
     "**       WARNING    **\n"
     "ATRKIT.EXE not found at C:\\qrb\\atrkit.exe\n"
     "If the file, X.DLL, has Extended Attributes.\n"
     "They will be discarded if you continue.\n"
     "Enter y/Y to continue, or anything else to end program.\n"},
    {"ArchivedCopyMissingAndAnswerQ",
     [](RefixTest* t) {
       t->system_with_x(t->x_fixed_once);
       // The answer below is a lower-case q although the message asks for Q: both end the program.
       std::remove(t->box.host_path('D', "ARCHIVE/X.DLL").c_str());
     },
     "q\n",
     banner(21) + "Archived base QRB 2.1 module, D:\\ARCHIVE\\X.DLL, does not exist.\n" +
         "Cannot install fix.\n" +
         "Copy the QRB 2.1 GA level file, X.DLL, to D:\\ARCHIVE\\X.DLL.\n" +
         "If you can open another QRB session, perform the copy, then return to\n" +
         "this session and enter any key except Q to continue. Enter Q to end program.\n" +
         "Program ended.\n"},
    {"ReplacementModuleMissing",
     [](RefixTest* t) {
       // No archived base is put on D: here. The run still reaches the copy step, since a module
       // replaced whole does not need its base level.
       t->put_install_log({FlowTest::old_record("R.EXE", "\\QRB\\BIN", 1001, "D:\\ARCHIVE\\R.EXE")});
       t->box.put_file('C', "QRB/BIN/R.EXE", "r at 1001");
       t->add_module({"R.EXE", "\\QRB\\BIN", false, "r base", "r at 1002"}, 1002, 'B', false);
       std::remove(t->box.host_path('B', "R.EXE").c_str());
     },
     "",
     "Copying full-module R.EXE to QRB 2.1 system ...\n"
     "Replacement module, B:\\R.EXE, does not exist.\n"
     "Could not copy new module to QRB 2.1 system. Program ended. \n"},
};

// The generator takes the test name from the case, so a failure shows which one broke. Names must
// be unique and free of spaces and punctuation, or googletest rejects them.
INSTANTIATE_TEST_SUITE_P(Cases, RefixFailureTest, ::testing::ValuesIn(refix_failure_cases),
                         [](const ::testing::TestParamInfo<RefixFailureCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

struct HeldOpenCase {
  const char* name;
  const char* answers;
  // Must agree with `answers`: it selects which of the two endings the test expects.
  bool goes_on;
};

class RefixHeldOpenTest : public RefixTest, public ::testing::WithParamInterface<HeldOpenCase> {};

TEST_P(RefixHeldOpenTest, AsksWhetherToGoOnWithoutBackup) {
  system_with_x(x_fixed_once);
  // The holder lives until the end of the test, so X.DLL is held open through the whole run,
  // including the patching after a "y".
  FileHolder holder(box.host_path('C', "QRB/DLL/X.DLL"));

  RunResult r = install(GetParam().answers);

  std::string question = std::string(backing_up_to_d) + patching_refix +
                         "Current module, C:\\QRB\\DLL\\X.DLL, could not be opened." +
                         "You will not be able to back level to this module if you continue.\n" +
                         "Type Y to continue, any other key to end program:\n";
  EXPECT_FALSE(box.exists('D', "BACKUP/X.DLL"));
  if (!GetParam().goes_on) {
    EXPECT_EQ(r.out, question);
    EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "x at 1001");
    EXPECT_FALSE(box.exists('C', "QRB/INSTALL/LOGU001.BAK"));
    return;
  }
  // The run can go on without a backup because the patch starts from the archived base, not from
  // the current module.
  EXPECT_EQ(r.out, question + "PATCHING X.DLL ...\n" + applied);
  EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "x at 1002, new");
  // The record names the backup path although no copy could be made.
  EXPECT_EQ(compare_records({x_fixed_once, refix_record("X.DLL", "D:\\BACKUP\\X.DLL")},
                            installed_log()),
            "");
}

INSTANTIATE_TEST_SUITE_P(Answers, RefixHeldOpenTest,
                         ::testing::Values(HeldOpenCase{"Yes", "y\n", true},
                                           HeldOpenCase{"No", "n\n", false}),
                         [](const ::testing::TestParamInfo<HeldOpenCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// With diskettes, each flow makes its safeguard copies in a diskette phase
// first, and the re-fix flow asks for a diskette of its own.
TEST_F(RefixTest, BothFlowsWithDiskettesEachStartWithADiskettePrompt) {
  system_with_x(x_fixed_once);
  add_module({"N.DLL", "\\QRB\\DLL", true, "n base", "n at 1002"}, 1002);
  box.add_drive('A', "removable capacity=1474560");

  // One line end answers each of the two prompts. Restoring X.DLL asks for nothing, as its
  // archived base lies on D:.
  RunResult r = install("\n\n", "A:");

  std::string prompt = "Place ARCHIVE/BACKUP diskette in A: drive and press any key to continue\n";
  // The first-fix flow runs to its end, archive phase and patching, before the re-fix flow prints
  // its first heading.
  EXPECT_EQ(r.out, "ARCHIVING BASE QRB 2.1 MODULES TO DISKETTE ...\n" + prompt +
                       "PATCHING BASE MODULES...\n" + "PATCHING N.DLL ... \n" +
                       "BACKING-UP CURRENT FILE(S) TO DISKETTE ..\n" + prompt + patching_refix +
                       "PATCHING X.DLL ...\n" + applied);
  EXPECT_EQ(box.read_file('A', "ARCHIVE/N.DLL"), "n base");
  EXPECT_EQ(box.read_file('A', "BACKUP/X.DLL"), "x at 1001");
  // A: is one directory in the box, so both prompts are met by the same diskette. It holds the
  // archive and the backup under a single label, which both new records must name.
  EXPECT_EQ(box.read_xattrs('A', ""), (Xattrs{{"user.qrb.volume", "1002VOL"}}));
  EXPECT_EQ(compare_records({x_fixed_once,
                             first_fix_record("N.DLL", "A:\\ARCHIVE\\N.DLL", "1002VOL"),
                             refix_record("X.DLL", "A:\\BACKUP\\X.DLL", "1002VOL")},
                            installed_log()),
            "");
}

TEST_F(RefixTest, FailureInTheSecondModuleKeepsTheFinishedOnesForTheRerun) {
  plan_check = false;  // the patch tool fails when it runs
  LogRecord y_fixed_once = old_record("Y.DLL", "\\QRB\\DLL", 1001, "D:\\ARCHIVE\\Y.DLL");
  put_install_log({x_fixed_once, y_fixed_once});
  std::string log_before = box.read_file('C', "QRB/INSTALL/LOGU001.QRB");
  box.put_file('D', "ARCHIVE/X.DLL", "x base");
  box.put_file('D', "ARCHIVE/Y.DLL", "y base");
  box.put_file('C', "QRB/DLL/X.DLL", "x at 1001");
  box.put_file('C', "QRB/DLL/Y.DLL", "y at 1001");
  add_module({"F.DLL", "\\QRB\\DLL", true, "f base", "f at 1002"}, 1002);
  add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1002, new"}, 1002, 'B', false);
  add_module({"Y.DLL", "\\QRB\\DLL", true, "y base", "y at 1002, new"}, 1002, 'B', false);
  // This tool fails for Y.DLL only, so F.DLL and X.DLL are finished by the time the run stops.
  write_patch_tool('B', "Y.DLL");
  std::string first_fix_flow = "ARCHIVING QRB 2.1 BASE MODULES TO D: ...\n"
                               "PATCHING BASE MODULES...\n";

  RunResult first = install();

  EXPECT_EQ(first.out, first_fix_flow + "PATCHING F.DLL ... \n" + backing_up_to_d +
                           patching_refix + "PATCHING X.DLL ...\n" + "PATCHING Y.DLL ...\n" +
                           "Execution of PATCH.EXE terminated prematurely. Program ended.\n");
  // A stopped run must not touch the installed log. The finished modules are recorded in the work
  // log alone, without the old records.
  EXPECT_EQ(box.read_file('C', "QRB/INSTALL/LOGU001.QRB"), log_before);
  LogRecord f_done = first_fix_record("F.DLL", "D:\\ARCHIVE\\F.DLL");
  LogRecord x_done = refix_record("X.DLL", "D:\\BACKUP\\X.DLL");
  EXPECT_EQ(compare_records({f_done, x_done}, work_log()), "");

  // From here the tool works for Y.DLL too. The rerun finds F.DLL and X.DLL in the work log and
  // skips them.
  write_patch_tool('B');
  RunResult rerun = install();

  // Y.DLL is at base level now, restored before the failed patch: its
  // backup of the earlier level is kept, not overwritten with the base.
  EXPECT_EQ(rerun.out, first_fix_flow + "File F.DLL already patched.\n" + backing_up_to_d +
                           patching_refix + "File X.DLL already patched.\n" +
                           "The backup D:\\BACKUP\\Y.DLL that an interrupted installation "
                           "made is kept.\n" +
                           "PATCHING Y.DLL ...\n" + applied);
  EXPECT_EQ(box.read_file('C', "QRB/DLL/Y.DLL"), "y at 1002, new");
  EXPECT_EQ(box.read_file('D', "BACKUP/X.DLL"), "x at 1001");
  EXPECT_EQ(box.read_file('D', "BACKUP/Y.DLL"), "y at 1001");
  // The final log joins the two old records, the two that the stopped run left in the work log and
  // the one the rerun added, five in all, with F.DLL and X.DLL recorded once each for package
  // 1002.
  EXPECT_EQ(compare_records({x_fixed_once, y_fixed_once, f_done, x_done,
                             refix_record("Y.DLL", "D:\\BACKUP\\Y.DLL")},
                            installed_log()),
            "");
}

}  // namespace
}  // namespace qrb_e2e
