// A module that an interrupted run changed but did not record, as the
// rerun meets it. The rerun takes the module for the package's own change
// only when the change note names it for this package and flow, and then
// only on the package's own evidence; otherwise the module is judged as
// before: a first fix of another size is not at base level, and a re-fix
// module is backed up as it is.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>
#include <vector>

#include "e2e/flow_fixture.h"
#include "e2e/plan_check.h"

namespace qrb_e2e {
namespace {

const char* const start = "ARCHIVING QRB 2.1 BASE MODULES TO D: ...\nPATCHING BASE MODULES...\n";
const char* const applied = "Fix successfully applied.\n";

std::string comes_back(const std::string& name) {
  return "File C:\\QRB\\DLL\\" + name +
         " was changed by an interrupted installation; its base level comes back from "
         "D:\\ARCHIVE\\" +
         name + ".\n";
}

std::string not_at_base_level(const std::string& name) {
  return banner(24) + "The file C:\\QRB\\DLL\\" + name + " is not at QRB 2.1 GA level.\n" +
         "There is no record of a previous fix to the file. \n" + "1) Backup the current " +
         "C:\\QRB\\DLL\\" + name + " module. \n" + "2) Copy the GA-level QRB 2.1 " + name +
         " module to this path.\n" + "3) Re-install the PJ01234 fix.\n";
}

// X.DLL patched and Y.DLL replaced by package 1234; the interrupted run
// left each at the new level, without a record, with what the case says,
// and (unless the case says otherwise) its change note naming the module.
struct FirstFixCase {
  const char* name;
  std::function<void(FlowTest*)> left_behind;
  std::string output;
  const char* refused;  // the module judged not at base level; nullptr: none
};

class FirstFixRecoveryTest : public FlowTest,
                             public ::testing::WithParamInterface<FirstFixCase> {};

TEST_P(FirstFixRecoveryTest, TakesTheModuleForThePackagesChangeOnlyOnItsEvidence) {
  const FirstFixCase& c = GetParam();
  add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1234"});
  add_module({"Y.DLL", "\\QRB\\DLL", false, "y base", "y at 1234"});
  c.left_behind(this);
  std::string refused_before =
      c.refused ? box.read_file('C', std::string("QRB/DLL/") + c.refused) : "";

  RunResult r = install();

  EXPECT_EQ(r.out, c.output);
  if (c.refused == nullptr) {
    EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "x at 1234");
    EXPECT_EQ(box.read_file('C', "QRB/DLL/Y.DLL"), "y at 1234");
    EXPECT_EQ(box.read_file('D', "ARCHIVE/X.DLL"), "x base");
    EXPECT_EQ(box.read_file('D', "ARCHIVE/Y.DLL"), "y base");
    EXPECT_EQ(installed_log().size(), 2u);
    EXPECT_FALSE(box.exists('C', "QRB/INSTALL/LOGU001.CHG"));
  } else {
    EXPECT_EQ(box.read_file('C', std::string("QRB/DLL/") + c.refused), refused_before);
    EXPECT_FALSE(box.exists('C', "QRB/INSTALL/LOGU001.QRB"));
  }
}

void put_note(FlowTest* t, const char* module, char flow = 'F', std::int32_t pak = 1234) {
  t->box.put_file('C', "QRB/INSTALL/LOGU001.CHG", change_note_file(pak, module, flow));
}

void x_changed(FlowTest* t, bool patch_beside, const std::string& archived = "x base",
               bool note = true) {
  if (note) put_note(t, "X.DLL");
  t->box.put_file('C', "QRB/DLL/X.DLL", "x at 1234");
  if (patch_beside) t->box.put_file('C', "QRB/DLL/X.PAT", "x at 1234");
  if (!archived.empty()) t->box.put_file('D', "ARCHIVE/X.DLL", archived);
}

const FirstFixCase first_fix_cases[] = {
    {"PatchedModuleWithItsPatchFileBeside", [](FlowTest* t) { x_changed(t, true); },
     start + comes_back("X.DLL") + "PATCHING X.DLL ... \n" +
         "Copying full-module Y.DLL to QRB 2.1 system ...\n" + applied,
     nullptr},
    {"ReplacedModuleHoldingTheReplacement",
     [](FlowTest* t) {
       put_note(t, "Y.DLL");
       t->box.put_file('C', "QRB/DLL/Y.DLL", "y at 1234");
       t->box.put_file('D', "ARCHIVE/Y.DLL", "y base");
     },
     start + std::string("PATCHING X.DLL ... \n") + comes_back("Y.DLL") +
         "Copying full-module Y.DLL to QRB 2.1 system ...\n" + applied,
     nullptr},
    {"NoPatchFileBeside", [](FlowTest* t) { x_changed(t, false); },
     start + not_at_base_level("X.DLL"), "X.DLL"},
    {"AnotherPatchFileBeside",
     [](FlowTest* t) {
       x_changed(t, false);
       t->box.put_file('C', "QRB/DLL/X.PAT", "an older patch");
     },
     start + not_at_base_level("X.DLL"), "X.DLL"},
    {"NoArchiveCopy", [](FlowTest* t) { x_changed(t, true, ""); },
     start + not_at_base_level("X.DLL"), "X.DLL"},
    {"ArchiveCopyOfAnotherSize", [](FlowTest* t) { x_changed(t, true, "x base, longer"); },
     start + not_at_base_level("X.DLL"), "X.DLL"},
    {"ReplacedModuleOfTheNewSizeButOtherBytes",
     [](FlowTest* t) {
       put_note(t, "Y.DLL");
       t->box.put_file('C', "QRB/DLL/Y.DLL", "y at 9999");
       t->box.put_file('D', "ARCHIVE/Y.DLL", "y base");
     },
     start + std::string("PATCHING X.DLL ... \n") + not_at_base_level("Y.DLL"), "Y.DLL"},
    // The package's evidence alone, without the note, is no interrupted run.
    {"EvidenceWithoutANote", [](FlowTest* t) { x_changed(t, true, "x base", false); },
     start + not_at_base_level("X.DLL"), "X.DLL"},
    {"ReplacementWithoutANote",
     [](FlowTest* t) {
       t->box.put_file('C', "QRB/DLL/Y.DLL", "y at 1234");
       t->box.put_file('D', "ARCHIVE/Y.DLL", "y base");
     },
     start + std::string("PATCHING X.DLL ... \n") + not_at_base_level("Y.DLL"), "Y.DLL"},
    {"NoteNamesTheOtherModule",
     [](FlowTest* t) {
       x_changed(t, true, "x base", false);
       put_note(t, "Y.DLL");
     },
     start + not_at_base_level("X.DLL"), "X.DLL"},
    {"NoteOfAReFix",
     [](FlowTest* t) {
       x_changed(t, true, "x base", false);
       put_note(t, "X.DLL", 'R');
     },
     start + not_at_base_level("X.DLL"), "X.DLL"},
};

INSTANTIATE_TEST_SUITE_P(Cases, FirstFixRecoveryTest, ::testing::ValuesIn(first_fix_cases),
                         [](const ::testing::TestParamInfo<FirstFixCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// X.DLL was fixed by package 1001, its base archived on D: and its backup of
// that level made by the interrupted run of 1002; the module now is what the
// case says. The backup of the earlier level is kept when the module shows
// that 1002 already went past its backup, and made afresh otherwise.
struct RefixCase {
  const char* name;
  std::string module;       // X.DLL as the rerun finds it
  std::string patch_beside;  // X.PAT in \QRB\DLL, "" for none
  std::string backup;        // D:\BACKUP\X.DLL after the rerun
  bool note = true;          // the change note names X.DLL for this re-fix
};

class RefixRecoveryTest : public FlowTest, public ::testing::WithParamInterface<RefixCase> {};

TEST_P(RefixRecoveryTest, KeepsTheEarlierBackupOnlyWhenTheModuleWentPastIt) {
  const RefixCase& c = GetParam();
  put_install_log({old_record("X.DLL", "\\QRB\\DLL", 1001, "D:\\ARCHIVE\\X.DLL")});
  box.put_file('D', "ARCHIVE/X.DLL", "x base");
  box.put_file('D', "BACKUP/X.DLL", "x at 1001");
  box.put_file('C', "QRB/DLL/X.DLL", c.module);
  if (!c.patch_beside.empty()) box.put_file('C', "QRB/DLL/X.PAT", c.patch_beside);
  if (c.note) box.put_file('C', "QRB/INSTALL/LOGU001.CHG", change_note_file(1002, "X.DLL", 'R'));
  add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1002"}, 1002, 'B', false);

  RunResult r = install();

  std::string kept = c.backup == "x at 1001" && c.module != "x at 1001"
                         ? "The backup D:\\BACKUP\\X.DLL that an interrupted installation made "
                           "is kept.\n"
                         : "";
  EXPECT_EQ(r.out, "BACKING-UP CURRENT FILE(S) to D:\nPATCHING BASE QRB 2.1 MODULE(S) ...\n" +
                       kept + "PATCHING X.DLL ...\n" + applied);
  EXPECT_EQ(box.read_file('D', "BACKUP/X.DLL"), c.backup);
  EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "x at 1002");
  EXPECT_EQ(patch_seen(), "X.DLL=x base\n");  // patched from the restored base
  EXPECT_FALSE(box.exists('C', "QRB/INSTALL/LOGU001.CHG"));
}

const RefixCase refix_cases[] = {
    {"RestoredToItsBase", "x base", "", "x at 1001"},
    {"PatchedWithItsPatchFileBeside", "x at 1002", "x at 1002", "x at 1001"},
    {"AtTheEarlierLevel", "x at 1001", "", "x at 1001"},
    {"NewLevelSizeWithoutThePatchFile", "x at 100X", "", "x at 100X"},
    {"NewLevelSizeBesideAnotherPatchFile", "x at 100X", "older patch", "x at 100X"},
    {"RestoredToItsBaseWithoutANote", "x base", "", "x base", false},
    {"PatchedWithItsPatchFileBesideWithoutANote", "x at 1002", "x at 1002", "x at 1002", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, RefixRecoveryTest, ::testing::ValuesIn(refix_cases),
                         [](const ::testing::TestParamInfo<RefixCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace qrb_e2e

namespace qrb_e2e {
namespace {

// The patch tool kills the installer as it starts, before it changes
// anything: X.DLL is at its base level, the patch file beside it, the
// archive copy made and the note standing. Base and new level have one size.
class KilledBeforeTheChangeTest : public FlowTest, public ::testing::WithParamInterface<bool> {
 public:
  void kill_at_the_patch_tool() {
    StandInTool tool;
    tool.record_file = patch_calls();
    tool.extra_shell = "kill -KILL $PPID\n";
    write_stand_in_tool(box.host_path('B', "PATCH.EXE"), tool);
  }
};

TEST_P(KilledBeforeTheChangeTest, NoteOfTheUntouchedModuleGoesWithoutAWord) {
  bool same_package = GetParam();
  add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x 1234"});
  kill_at_the_patch_tool();
  plan_check = false;
  RunResult killed = install();
  ASSERT_EQ(killed.status, 128 + 9) << killed.out;
  ASSERT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "x base");
  ASSERT_TRUE(box.exists('C', "QRB/INSTALL/LOGU001.CHG"));
  plan_check = true;

  RunResult rerun;
  if (same_package) {
    write_patch_tool('B');
    rerun = install();
    EXPECT_EQ(rerun.out, start + std::string("PATCHING X.DLL ... \n") + applied);
    EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "x 1234");
    EXPECT_EQ(patch_seen(), "X.DLL=x base\n");
    EXPECT_EQ(installed_log().size(), 1u);
  } else {
    box.add_drive('E', "fixed");
    Manifest other;
    other.entries.push_back(manifest_entry("Z.DLL", "\\QRB\\DLL", 1300, 0, "UNUSED.PAT", 6));
    other.level_sizes.push_back(9);
    box.put_file('E', "module.log", manifest_file(other));
    box.put_file('E', "Z.DLL", "z at 1300");
    box.put_file('C', "QRB/DLL/Z.DLL", "z base");
    rerun = install_checked_against_plan(box, {"E:", "C:", "D:"}, "");
    EXPECT_EQ(rerun.out, start + std::string("Copying full-module Z.DLL to QRB 2.1 system ...\n") +
                             applied);
    EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "x base");
  }
  EXPECT_FALSE(box.exists('C', "QRB/INSTALL/LOGU001.CHG"));
  EXPECT_FALSE(box.exists('C', "QRB/INSTALL/LOGU001.LVL"));
}

INSTANTIATE_TEST_SUITE_P(Reruns, KilledBeforeTheChangeTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                           return std::string(param_info.param ? "ThePackageAgain"
                                                                : "AnUnrelatedPackage");
                         });

}  // namespace
}  // namespace qrb_e2e

namespace qrb_e2e {
namespace {

// The patch tool kills the installer, just after it brought X.DLL to the new
// level or before it did anything; what the rerun finds of the safeguard copy
// that the killed run made is what the case says. The rerun finishes only
// where that copy still holds X.DLL's level from before; otherwise it copies
// nothing over it, changes nothing and says why.
struct KilledRunCase {
  const char* name;
  bool refix;
  bool changed;            // the tool changed X.DLL before the kill
  const char* copy_after;  // the safeguard copy as the rerun finds it; nullptr: gone
  std::string output;      // of the rerun
};

class KilledRunTest : public FlowTest, public ::testing::WithParamInterface<KilledRunCase> {};

const char* const refix_start =
    "BACKING-UP CURRENT FILE(S) to D:\nPATCHING BASE QRB 2.1 MODULE(S) ...\n";

TEST_P(KilledRunTest, RerunGoesOnOnlyFromACopyOfTheLevelBefore) {
  const KilledRunCase& c = GetParam();
  std::string copy = c.refix ? "BACKUP/X.DLL" : "ARCHIVE/X.DLL";
  std::string level_before = c.refix ? "x at 1001" : "x base";
  std::string new_level = c.refix ? "x at 1002" : "x at 1234";
  if (c.refix) {
    put_install_log({old_record("X.DLL", "\\QRB\\DLL", 1001, "D:\\ARCHIVE\\X.DLL")});
    box.put_file('D', "ARCHIVE/X.DLL", "x base");
    box.put_file('C', "QRB/DLL/X.DLL", "x at 1001");
  }
  add_module({"X.DLL", "\\QRB\\DLL", true, "x base", new_level}, c.refix ? 1002 : 1234, 'B',
             !c.refix);
  StandInTool killing;
  killing.record_file = patch_calls();
  killing.extra_shell =
      std::string(c.changed ? "m=\"${3#-f:}\"\ncat \"$5\" > \"$m\"\n" : "") + "kill -KILL $PPID\n";
  write_stand_in_tool(box.host_path('B', "PATCH.EXE"), killing);
  plan_check = false;
  RunResult killed = install();
  ASSERT_EQ(killed.status, 128 + 9) << killed.out;
  ASSERT_EQ(box.read_file('D', copy), level_before);
  std::string left = box.read_file('C', "QRB/DLL/X.DLL");
  if (c.copy_after == nullptr)
    std::remove(box.host_path('D', copy).c_str());
  else
    box.put_file('D', copy, c.copy_after);
  write_patch_tool('B');
  plan_check = true;
  write_package();
  RunResult planned = box.run_program(QRB_BIN_DIR "/qrbadm", {"--json", "plan", "B:", "C:", "D:"});

  RunResult rerun = install();

  EXPECT_EQ(rerun.out, c.output);
  // A rerun that stops at the module is planned with the installer's lines.
  const std::string code =
      c.refix ? "unrecorded_change_without_backup" : "unrecorded_change_without_base";
  nlohmann::json doc = nlohmann::json::parse(planned.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << planned.out;
  std::vector<std::string> texts;
  for (const auto& condition : doc["conditions"])
    if (condition["code"] == code) texts.push_back(condition["text"]);
  if (rerun.out.find("Nothing is copied over it. Program ended.\n") != std::string::npos)
    EXPECT_EQ(texts, std::vector<std::string>{last_lines_joined(rerun.out, 2)});
  else
    EXPECT_TRUE(texts.empty()) << planned.out;
  bool finished = rerun.out.find(applied) != std::string::npos;
  EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), finished ? new_level : left);
  if (c.copy_after != nullptr) {
    EXPECT_EQ(box.read_file('D', copy), c.copy_after);
  } else {
    EXPECT_FALSE(box.exists('D', copy));
  }
  EXPECT_EQ(box.exists('C', "QRB/INSTALL/LOGU001.CHG"), !finished);
  EXPECT_EQ(box.exists('C', "QRB/INSTALL/LOGU001.LVL"), !finished);
}

std::string copy_lacks_level(bool refix) {
  return refix ? std::string(refix_start) +
                     "File C:\\QRB\\DLL\\X.DLL was changed by an interrupted installation, and "
                     "its backup D:\\BACKUP\\X.DLL does not hold the level it had before.\n"
                     "Nothing is copied over it. Program ended.\n"
               : std::string(start) +
                     "File C:\\QRB\\DLL\\X.DLL was changed by an interrupted installation, and "
                     "D:\\ARCHIVE\\X.DLL does not hold its base level.\n"
                     "Nothing is copied over it. Program ended.\n";
}

const std::string backup_kept =
    "The backup D:\\BACKUP\\X.DLL that an interrupted installation made is kept.\n";

const KilledRunCase killed_run_cases[] = {
    {"FirstFixChanged", false, true, "x base",
     start + comes_back("X.DLL") + "PATCHING X.DLL ... \n" + applied},
    {"FirstFixChangedArchiveCopyGone", false, true, nullptr, copy_lacks_level(false)},
    {"FirstFixChangedArchiveCopyOfOtherBytes", false, true, "x else", copy_lacks_level(false)},
    {"RefixChanged", true, true, "x at 1001",
     refix_start + backup_kept + "PATCHING X.DLL ...\n" + applied},
    // The restore had brought X.DLL to its base level when the run died.
    {"RefixRestored", true, false, "x at 1001",
     refix_start + backup_kept + "PATCHING X.DLL ...\n" + applied},
    {"RefixChangedBackupGone", true, true, nullptr, copy_lacks_level(true)},
    {"RefixChangedBackupOfOtherBytes", true, true, "x at 100X", copy_lacks_level(true)},
    {"RefixRestoredBackupGone", true, false, nullptr, copy_lacks_level(true)},
};

INSTANTIATE_TEST_SUITE_P(Cases, KilledRunTest, ::testing::ValuesIn(killed_run_cases),
                         [](const ::testing::TestParamInfo<KilledRunCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace qrb_e2e
