// The first-fix flow end to end with a fixed archive drive: archive copies,
// patching with the attribute tool around it, full-module replacement, the
// path prompt, the failures that end the run, and a rerun after one.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "e2e/flow_fixture.h"

namespace qrb_e2e {
namespace {

// The failure tests expect this heading and the next one too, so each stop covered here happens
// after both have been printed.
const char* const archiving_to_d = "ARCHIVING QRB 2.1 BASE MODULES TO D: ...\n";
const char* const patching_base = "PATCHING BASE MODULES...\n";
// Runs that stop early exit with status 0 as well, so the presence or absence of this line in the
// exact output is what tells success from failure.
const char* const applied = "Fix successfully applied.\n";

// The helper is public because the setup lambdas of FailureCase are not members and call it
// through a FirstFixTest pointer.
class FirstFixTest : public FlowTest {
 public:
  // The text "x base" is 6 bytes long, so a caller that passes 99 as base_size gets a module that
  // is not at its base level.
  void add_x(std::int64_t base_size = -1) {
    add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1234", base_size});
  }
};

// The two modules flagged true are patched in place and the one flagged false is replaced whole.
// Z.SYS lies in the drive's root, which covers building a path from a directory that is just a
// backslash, and its new text is longer than its base, 17 bytes against 6.
TEST_F(FirstFixTest, ArchivesThenPatchesAndReplacesEachModule) {
  add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1234"});
  add_module({"Z.SYS", "\\", true, "z base", "z at 1234, longer"});
  add_module({"R.EXE", "\\QRB\\BIN", false, "r base", "r whole new module"});
  // Writes the same text again, now with an extended attribute, so that the archive copy can be
  // checked for attributes as well as content. It has to follow add_module, which sets up the
  // plain file.
  box.put_file('C', "QRB/DLL/X.DLL", "x base", {{"user.qrb.type", "dll"}});

  RunResult r = install();

  EXPECT_EQ(r.out, std::string(archiving_to_d) + patching_base + "PATCHING X.DLL ... \n" +
                       "PATCHING Z.SYS ... \n" +
                       "Copying full-module R.EXE to QRB 2.1 system ...\n" + applied);
  EXPECT_EQ(r.status, 0);
  // The archive holds the base texts while C: holds the new ones, so each copy was taken before
  // its module was changed.
  EXPECT_EQ(box.read_file('D', "ARCHIVE/X.DLL"), "x base");
  EXPECT_EQ(box.read_xattrs('D', "ARCHIVE/X.DLL"), (Xattrs{{"user.qrb.type", "dll"}}));
  EXPECT_EQ(box.read_file('D', "ARCHIVE/Z.SYS"), "z base");
  EXPECT_EQ(box.read_file('D', "ARCHIVE/R.EXE"), "r base");
  EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "x at 1234");
  EXPECT_EQ(box.read_file('C', "Z.SYS"), "z at 1234, longer");
  EXPECT_EQ(box.read_file('C', "QRB/BIN/R.EXE"), "r whole new module");
  // The patch tool saw each module at base level, named relative to the
  // module's own directory.
  EXPECT_EQ(patch_seen(), "X.DLL=x base\nZ.SYS=z base\n");
  // A recorded call reads as working directory, a bar, then the arguments. The patch file takes
  // the module's name with the extension PAT, so X.DLL goes with X.PAT. R.EXE is replaced whole
  // and causes no call.
  EXPECT_EQ(calls_of(patch_calls()),
            (std::vector<std::string>{"/C/QRB/DLL|/Q /NOP -f:X.DLL /NOSUBDIRSEARCH X.PAT",
                                      "/C|/Q /NOP -f:Z.SYS /NOSUBDIRSEARCH Z.PAT"}));
  // Each patched module gets a save with /S and then a restore with /J, run in the module's own
  // directory. The two tools record into separate files, so these lists prove the order within one
  // tool but not between the two.
  EXPECT_EQ(calls_of(atrkit_calls()),
            (std::vector<std::string>{"/C/QRB/DLL|X.DLL TEMPEA.EAS /S",
                                      "/C/QRB/DLL|X.DLL TEMPEA.EAS /J",
                                      "/C|Z.SYS TEMPEA.EAS /S", "/C|Z.SYS TEMPEA.EAS /J"}));
  // The complete tree is compared, so a leftover such as LOGU001.BAK would fail the test. The hold
  // files and the copied patch files are expected to stay behind.
  std::vector<std::string> tree = {"QRB/",          "QRB/ATRKIT.EXE",     "QRB/BIN/",
                                   "QRB/BIN/R.EXE", "QRB/DLL/",           "QRB/DLL/TEMPEA.EAS",
                                   "QRB/DLL/X.DLL", "QRB/DLL/X.PAT",      "QRB/INSTALL/",
                                   "QRB/INSTALL/LOGU001.HST", "QRB/INSTALL/LOGU001.QRB",
                                   "QRB/INSTALL/PAK1234.ATR",
                                   "TEMPEA.EAS", "Z.PAT",
                                   "Z.SYS"};
  // The vectors are compared element by element; sorting here lets entries be added above in
  // whatever order reads best.
  std::sort(tree.begin(), tree.end());
  EXPECT_EQ(box.list_tree('C'), tree);
  // An empty string from compare_records means a match. Records follow the order of the modules in
  // the package, and the fully replaced R.EXE has an archive path just like the patched ones.
  EXPECT_EQ(compare_records({first_fix_record("X.DLL", "D:\\ARCHIVE\\X.DLL"),
                             first_fix_record("Z.SYS", "D:\\ARCHIVE\\Z.SYS"),
                             first_fix_record("R.EXE", "D:\\ARCHIVE\\R.EXE")},
                            installed_log()),
            "");
}

// The attribute tool writes no hold file for a module without attributes;
// a hold file left in a directory before is restored all the same.
TEST_F(FirstFixTest, AttributesAreRestoredWheneverAHoldFileIsThere) {
  StandInTool tool;
  tool.record_file = atrkit_calls();
  write_stand_in_tool(box.host_path('C', "QRB/ATRKIT.EXE"), tool);
  add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1234"});
  add_module({"Z.SYS", "\\", true, "z base", "z at 1234"});
  // This is the directory of Z.SYS; that of X.DLL gets no hold file.
  box.put_file('C', "TEMPEA.EAS", "left by an earlier save");

  RunResult r = install();

  EXPECT_EQ(r.out, std::string(archiving_to_d) + patching_base + "PATCHING X.DLL ... \n" +
                       "PATCHING Z.SYS ... \n" + applied);
  // X.DLL has a save and no restore, while Z.SYS has both. The presence of the hold file after the
  // save decides, not whether this save wrote it.
  EXPECT_EQ(calls_of(atrkit_calls()),
            (std::vector<std::string>{"/C/QRB/DLL|X.DLL TEMPEA.EAS /S", "/C|Z.SYS TEMPEA.EAS /S",
                                      "/C|Z.SYS TEMPEA.EAS /J"}));
}

// The text ends without a newline because the answer is typed on the same line. Piped input is not
// echoed, so the next message follows directly after the arrow in the expected output.
std::string base_path_prompt() {
  return banner(21) + "Base QRB 2.1 module does not exist as C:\\QRB\\DLL\\X.DLL\n" +
         "Your QRB 2.1 system may be customized. Please enter the\n" +
         "path of X.DLL, Ex. \\QRB\\DLL ,or enter to end program.\n" + "Path => ";
}

TEST_F(FirstFixTest, ModuleFoundInTheDirectoryTheUserNamesIsRecordedThere) {
  // The final false leaves X.DLL out of its own directory, which is what makes the run ask for a
  // path.
  add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1234"}, 1234, 'B', false);
  box.put_file('C', "QRB/OTHER/X.DLL", "x base");

  // The answer carries no drive letter; the module is then found on the target drive, C:.
  RunResult r = install("\\QRB\\OTHER\n");

  EXPECT_EQ(r.out, std::string(archiving_to_d) + patching_base + base_path_prompt() +
                       "PATCHING X.DLL ... \n" + applied);
  EXPECT_EQ(box.read_file('D', "ARCHIVE/X.DLL"), "x base");
  EXPECT_EQ(box.read_file('C', "QRB/OTHER/X.DLL"), "x at 1234");
  // The directory named in the package is not created when the module turns out to live elsewhere.
  EXPECT_FALSE(box.exists('C', "QRB/DLL"));
  EXPECT_EQ(calls_of(patch_calls()),
            (std::vector<std::string>{"/C/QRB/OTHER|/Q /NOP -f:X.DLL /NOSUBDIRSEARCH X.PAT"}));
  // The record equals an ordinary first-fix record except for its pathname, which is the directory
  // the user entered instead of \QRB\DLL.
  LogRecord expected = first_fix_record("X.DLL", "D:\\ARCHIVE\\X.DLL");
  put_text(expected.pathname, "\\QRB\\OTHER");
  EXPECT_EQ(compare_records({expected}, installed_log()), "");
}

TEST_F(FirstFixTest, EmptyAnswerAtThePathPromptEndsWithoutAWord) {
  add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1234"}, 1234, 'B', false);
  // A usable copy does exist here, but the run neither finds it by itself nor mentions it.
  box.put_file('C', "QRB/OTHER/X.DLL", "x base");

  RunResult r = install("\n");

  EXPECT_EQ(r.out, std::string(archiving_to_d) + patching_base + base_path_prompt());
  EXPECT_EQ(r.status, 0);
  // The prompt comes before the archive step, so giving up leaves no copy on D: and neither a work
  // copy nor a log on C:.
  EXPECT_FALSE(box.exists('D', "ARCHIVE/X.DLL"));
  EXPECT_FALSE(box.exists('C', "QRB/INSTALL/LOGU001.BAK"));
  EXPECT_FALSE(box.exists('C', "QRB/INSTALL/LOGU001.QRB"));
}

// A failure that ends the run before the one module of the package is
// recorded: what the run prints after the loop's heading.
struct FailureCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold just
  // letters, digits and underscores, as GoogleTest demands.
  const char* name;
  // Takes the fixture as an argument because the table is built before any fixture object exists.
  std::function<void(FirstFixTest*)> setup;
  // Text for the program's standard input; it is empty where no question is expected.
  const char* answers;
  std::string output;
};

// Deriving from FirstFixTest is what lets the test body hand its own this pointer to a case's
// setup.
class FirstFixFailureTest : public FirstFixTest,
                            public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FirstFixFailureTest, EndsTheRunWithItsMessagesAndRecordsNothing) {
  const FailureCase& c = GetParam();
  // The setup must run before install(), since it both adds the module and breaks the one thing
  // the case is about.
  c.setup(this);

  RunResult r = install(c.answers);

  EXPECT_EQ(r.out, std::string(archiving_to_d) + patching_base + c.output);
  EXPECT_EQ(r.status, 0);
  // With one module in the package, a stop before it is recorded leaves no work copy.
  // PatchToolFailureKeepsFinishedModulesForTheRerun shows the contrast, where a module finished
  // earlier does leave one.
  EXPECT_FALSE(box.exists('C', "QRB/INSTALL/LOGU001.BAK"));
  EXPECT_FALSE(box.exists('C', "QRB/INSTALL/LOGU001.QRB"));
}

const FailureCase failure_cases[] = {
    {"NotAtBaseLevel", [](FirstFixTest* t) { t->add_x(99); }, "",
     banner(24) + "The file C:\\QRB\\DLL\\X.DLL is not at QRB 2.1 GA level.\n" +
         "There is no record of a previous fix to the file. \n" +
         "1) Backup the current C:\\QRB\\DLL\\X.DLL module. \n" +
         "2) Copy the GA-level QRB 2.1 X.DLL module to this path.\n" +
         "3) Re-install the PJ01234 fix.\n"},
    {"AttributeToolMissingAndAnswerN",
     [](FirstFixTest* t) {
       // The module is set up completely before something is taken away, here and in the cases
       // below, so that the missing file is the one reason for the run to stop.
       t->add_x();
       std::remove(t->box.host_path('C', "QRB/ATRKIT.EXE").c_str());
     },
     "n\n",
     banner(23) + "ATRKIT.EXE not found at C:\\qrb\\atrkit.exe.\n" +
         "If file, X.DLL, has Extended Attributes.\n" +
         "They will be discarded if you continue.\n" +
         "Enter y/Y to continue, or anything else to end program.\n"},
    {"PatchToolMissing",
     [](FirstFixTest* t) {
       t->add_x();
       std::remove(t->box.host_path('B', "PATCH.EXE").c_str());
     },
     "",
     banner(22) + "PATCH.EXE not found at B:.\n" +
         "PATCH.EXE must be located at this path. Program ended.\n"},
    {"PatchFileMissing",
     [](FirstFixTest* t) {
       t->add_x();
       // No PATCHING line precedes this message, so the patch file is looked for before the
       // module's progress line is printed.
       std::remove(t->box.host_path('B', "X.PAT").c_str());
     },
     "",
     banner(21) + "Patch file, B:\\X.PAT, does not exist.Cannot install fix. Program ended.\n"},
    {"ReplacementModuleMissing",
     [](FirstFixTest* t) {
       // Unlike the patch cases, a full replacement prints its Copying line first and then finds
       // that the new module is missing.
       t->add_module({"R.EXE", "\\QRB\\BIN", false, "r base", "r new"});
       std::remove(t->box.host_path('B', "R.EXE").c_str());
     },
     "",
     "Copying full-module R.EXE to QRB 2.1 system ...\n" + banner(21) +
         "Replacement module, B:\\R.EXE, does not exist. Cannot install fix. Program ended.\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, FirstFixFailureTest, ::testing::ValuesIn(failure_cases),
                         [](const ::testing::TestParamInfo<FailureCase>& param_info) {
                           // Gives names such as
                           // Cases/FirstFixFailureTest.EndsTheRunWithItsMessagesAndRecordsNothing/PatchToolMissing
                           // in place of a running index.
                           return std::string(param_info.param.name);
                         });

TEST_F(FirstFixTest, AttributeToolMissingAndAnswerYPatchesEachModuleAfterAsking) {
  add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1234"});
  add_module({"Y.DLL", "\\QRB\\DLL", true, "y base", "y at 1234"});
  std::remove(box.host_path('C', "QRB/ATRKIT.EXE").c_str());
  // The %s is a marker that asked_for replaces by hand; no printf-style formatting takes place.
  std::string question = banner(23) + "ATRKIT.EXE not found at C:\\qrb\\atrkit.exe.\n" +
                         "If file, %s, has Extended Attributes.\n" +
                         "They will be discarded if you continue.\n" +
                         "Enter y/Y to continue, or anything else to end program.\n";
  // Works on a copy because replace changes the string in place, and the second call still needs
  // the marker.
  auto asked_for = [&](const std::string& name) {
    std::string q = question;
    return q.replace(q.find("%s"), 2, name);
  };

  // One answer per module, in both accepted spellings: consent given for X.DLL does not carry over
  // to Y.DLL.
  RunResult r = install("y\nY\n");

  EXPECT_EQ(r.out, std::string(archiving_to_d) + patching_base + asked_for("X.DLL") +
                       "PATCHING X.DLL ... \n" + asked_for("Y.DLL") + "PATCHING Y.DLL ... \n" +
                       applied);
  EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "x at 1234");
  EXPECT_EQ(box.read_file('C', "QRB/DLL/Y.DLL"), "y at 1234");
  EXPECT_EQ(installed_log().size(), 2u);
}

TEST_F(FirstFixTest, ModuleHeldOpenByAnotherProgramEndsTheRun) {
  add_x();
  // The holder has to live until install() returns, which its scope, the whole test body, ensures.
  FileHolder holder(box.host_path('C', "QRB/DLL/X.DLL"));

  RunResult r = install();

  EXPECT_EQ(r.out, std::string(archiving_to_d) + patching_base +
                       "File C:\\QRB\\DLL\\X.DLL is shared or locked. Please refer to README.1ST\n" +
                       "supplied with the fix diskette.\n");
  // The lock is noticed before archiving, so no copy of the module reaches D:.
  EXPECT_FALSE(box.exists('D', "ARCHIVE/X.DLL"));
  EXPECT_FALSE(box.exists('C', "QRB/INSTALL/LOGU001.BAK"));
}

TEST_F(FirstFixTest, PatchToolFailureKeepsFinishedModulesForTheRerun) {
  plan_check = false;  // the patch tool fails when it runs
  // A record of another package shows whether the log survives the failed run and keeps its place
  // in front after the rerun.
  LogRecord earlier = old_record("OLD.DLL", "\\QRB\\DLL", 1001, "D:\\ARCHIVE\\OLD.DLL");
  put_install_log({earlier});
  std::string log_before = box.read_file('C', "QRB/INSTALL/LOGU001.QRB");
  add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1234"});
  add_module({"Y.DLL", "\\QRB\\DLL", true, "y base", "y at 1234"});
  // This tool fails for Y.DLL alone, so X.DLL is already patched and recorded when the run stops.
  write_patch_tool('B', "Y.DLL");

  RunResult first = install();

  EXPECT_EQ(first.out, std::string(archiving_to_d) + patching_base + "PATCHING X.DLL ... \n" +
                           "PATCHING Y.DLL ... \n" +
                           "Execution of PATCH.EXE terminated prematurely. Program ended.\n");
  // The log is compared byte for byte: until the run completes, finished modules stand in the work
  // copy alone.
  EXPECT_EQ(box.read_file('C', "QRB/INSTALL/LOGU001.QRB"), log_before);
  EXPECT_EQ(compare_records({first_fix_record("X.DLL", "D:\\ARCHIVE\\X.DLL")}, work_log()), "");
  EXPECT_EQ(box.read_file('C', "QRB/DLL/Y.DLL"), "y base");

  // Puts a working tool in place of the failing one; everything else stays as the first run left
  // it.
  write_patch_tool('B');
  RunResult rerun = install();

  EXPECT_EQ(rerun.out, std::string(archiving_to_d) + patching_base +
                           "File X.DLL already patched.\n" + "PATCHING Y.DLL ... \n" + applied);
  EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "x at 1234");
  EXPECT_EQ(box.read_file('C', "QRB/DLL/Y.DLL"), "y at 1234");
  // The rerun must not archive X.DLL again, or the patched text would overwrite the sole copy of
  // its base.
  EXPECT_EQ(box.read_file('D', "ARCHIVE/X.DLL"), "x base");
  EXPECT_FALSE(box.exists('C', "QRB/INSTALL/LOGU001.BAK"));
  // The merged log holds the earlier record, then X.DLL from the first run, then Y.DLL from the
  // rerun, each once.
  EXPECT_EQ(compare_records({earlier, first_fix_record("X.DLL", "D:\\ARCHIVE\\X.DLL"),
                             first_fix_record("Y.DLL", "D:\\ARCHIVE\\Y.DLL")},
                            installed_log()),
            "");
}

// dexo.dll of another size than its base level is brought back from the
// copy the system keeps, and then archived like any other module.
TEST_F(FirstFixTest, DexoOfAnotherLevelIsRescuedFromTheSystemCopy) {
  add_module({"dexo.dll", "\\QRB\\DLL", true, "dexo base", "dexo at 1234"});
  // This text has 23 bytes against the 9 of "dexo base", so the size gives the change away.
  box.put_file('C', "QRB/DLL/dexo.dll", "dexo changed by someone");
  // The system's copy sits under \QRB\ARCHIVE with the module's directory repeated below it, and
  // its name is in upper case although the module's is in lower case.
  box.put_file('C', "QRB/ARCHIVE/QRB/DLL/DEXO.DLL", "dexo base");
  // A directory in the root of C:, separate from \QRB\ARCHIVE and from the archive on D:. The
  // rescued file is expected to turn up here too.
  box.make_dir('C', "archive");

  RunResult r = install();

  EXPECT_EQ(r.out, std::string(archiving_to_d) + patching_base + "PATCHING dexo.dll ... \n" +
                       applied);
  EXPECT_EQ(box.read_file('C', "archive/dexo.dll"), "dexo base");
  EXPECT_EQ(box.read_file('D', "ARCHIVE/dexo.dll"), "dexo base");
  // The patch tool found the base text, so the rescue was finished before patching began.
  EXPECT_EQ(patch_seen(), "dexo.dll=dexo base\n");
  EXPECT_EQ(box.read_file('C', "QRB/DLL/dexo.dll"), "dexo at 1234");
  EXPECT_EQ(compare_records({first_fix_record("dexo.dll", "D:\\ARCHIVE\\dexo.dll")},
                            installed_log()),
            "");
}

}  // namespace
}  // namespace qrb_e2e
