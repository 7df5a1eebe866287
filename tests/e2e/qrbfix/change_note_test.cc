// The change note \QRB\INSTALL\LOGU001.CHG: it stands, naming the module,
// its package and its flow, while a module is changed and not yet
// recorded, and it is gone once the record stands. A rerun reads it first:
// a note whose change is recorded already goes, a note of another package
// or a damaged one stops the run before anything changes, and without a
// note no module is taken for one that an interrupted run changed.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "e2e/flow_fixture.h"

namespace qrb_e2e {
namespace {

const char* const note_rel = "QRB/INSTALL/LOGU001.CHG";
const char* const applied = "Fix successfully applied.\n";

class ChangeNoteTest : public FlowTest {
 public:
  // The patch tool keeps a copy of the note as it finds it, then patches.
  void write_note_watching_patch_tool() {
    StandInTool tool;
    tool.record_file = patch_calls();
    tool.extra_shell = "m=\"${3#-f:}\"\n"
                       "cat '" + box.host_path('C', note_rel) + "' >> '" + seen_path() +
                       "' 2>/dev/null || printf 'no note' >> '" + seen_path() + "'\n"
                       "cat \"$5\" > \"$m\"\n";
    write_stand_in_tool(box.host_path('B', "PATCH.EXE"), tool);
  }
  std::string seen_path() const { return box.root() + "/note.seen"; }
  std::string note_seen() const {
    return host_exists(seen_path()) ? read_host_file(seen_path()) : std::string("tool not run");
  }
};

TEST_F(ChangeNoteTest, NamesTheModuleWhileThePatchToolChangesItInBothFlows) {
  put_install_log({old_record("Y.DLL", "\\QRB\\DLL", 1001, "D:\\ARCHIVE\\Y.DLL")});
  box.put_file('D', "ARCHIVE/Y.DLL", "y base");
  box.put_file('C', "QRB/DLL/Y.DLL", "y at 1001");
  add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1234"});
  add_module({"Y.DLL", "\\QRB\\DLL", true, "y base", "y at 1234"}, 1234, 'B', false);
  write_note_watching_patch_tool();

  RunResult r = install();

  EXPECT_EQ(r.out, "ARCHIVING QRB 2.1 BASE MODULES TO D: ...\nPATCHING BASE MODULES...\n"
                   "PATCHING X.DLL ... \n"
                   "BACKING-UP CURRENT FILE(S) to D:\nPATCHING BASE QRB 2.1 MODULE(S) ...\n"
                   "PATCHING Y.DLL ...\n" +
                       std::string(applied));
  EXPECT_EQ(note_seen(),
            change_note_file(1234, "X.DLL", 'F') + change_note_file(1234, "Y.DLL", 'R'));
  EXPECT_FALSE(box.exists('C', note_rel));
}

TEST_F(ChangeNoteTest, NamesAPatchedModuleUntilItsRecordStands) {
  plan_check = false;  // the work copy is taken away while the tool runs
  add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1234"});
  // The work copy can be written when the run starts; while the patch tool
  // runs, a directory takes its place, so the module is changed and its
  // record cannot be written: the note must stay.
  StandInTool tool;
  tool.record_file = patch_calls();
  tool.extra_shell = "m=\"${3#-f:}\"\n"
                     "cat \"$5\" > \"$m\"\n"
                     "mkdir '" + box.host_path('C', "QRB/INSTALL/LOGU001.BAK") + "'\n";
  write_stand_in_tool(box.host_path('B', "PATCH.EXE"), tool);

  RunResult r = install();

  EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "x at 1234");
  EXPECT_EQ(box.read_file('C', note_rel), change_note_file(1234, "X.DLL", 'F'));
  EXPECT_NE(r.out.find("could not be recorded"), std::string::npos) << r.out;
}

// Where the note cannot stand (a directory has its name), the run learns it
// when it reads the note, before any module changes.
TEST_F(ChangeNoteTest, APlaceThatCannotTakeTheNoteStopsTheRunBeforeTheModuleChanges) {
  add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1234"});
  box.make_dir('C', note_rel);

  RunResult r = install();

  EXPECT_EQ(r.out, "The change note C:\\QRB\\INSTALL\\LOGU001.CHG is damaged or cannot be read "
                   "(error 5, access is denied).\nCannot install fix. Program ended.\n");
  EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "x base");
  EXPECT_TRUE(calls_of(patch_calls()).empty());
}

// A cumulative package 7 delivers X.DLL as package 6 did. Package 6 left its
// patch file beside the module and its backup of level 5 in \BACKUP; with no
// note, nothing was interrupted, and the backup is made afresh of level 6.
TEST_F(ChangeNoteTest, CumulativePackageRedeliveringAModuleBacksItUpAfresh) {
  put_install_log({old_record("X.DLL", "\\QRB\\DLL", 5, "D:\\ARCHIVE\\X.DLL"),
                   old_record("X.DLL", "\\QRB\\DLL", 6, "", "D:\\BACKUP\\X.DLL")});
  box.put_file('D', "ARCHIVE/X.DLL", "x base");
  box.put_file('D', "BACKUP/X.DLL", "x at 5");
  box.put_file('C', "QRB/DLL/X.DLL", "x at 6");
  box.put_file('C', "QRB/DLL/X.PAT", "x at 6");
  add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 6"}, 7, 'B', false);

  RunResult r = install();

  EXPECT_EQ(r.out, "BACKING-UP CURRENT FILE(S) to D:\nPATCHING BASE QRB 2.1 MODULE(S) ...\n"
                   "PATCHING X.DLL ...\n" +
                       std::string(applied));
  EXPECT_EQ(box.read_file('D', "BACKUP/X.DLL"), "x at 6");
  EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "x at 6");
  EXPECT_EQ(patch_seen(), "X.DLL=x base\n");
  std::vector<LogRecord> log = installed_log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(field_text(log[2].backup_path), "D:\\BACKUP\\X.DLL");
  EXPECT_EQ(log[2].pak_num, 7);
}

// A note left by a run that stops the rerun: nothing may change on any drive.
struct StoppingNoteCase {
  const char* name;
  std::string note;
  std::string output;
};

class StoppingNoteTest : public FlowTest, public ::testing::WithParamInterface<StoppingNoteCase> {};

TEST_P(StoppingNoteTest, EndsTheRunBeforeAnythingChanges) {
  add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1234"});
  write_package();
  box.put_file('C', note_rel, GetParam().note);
  TreeSnapshot before = box.snapshot_all();

  RunResult r = box.run({"B:", "C:", "D:"});

  EXPECT_EQ(r.out, GetParam().output);
  EXPECT_TRUE(box.snapshot_all() == before);
  EXPECT_TRUE(calls_of(patch_calls()).empty());
}

const char* const damaged =
    "The change note C:\\QRB\\INSTALL\\LOGU001.CHG is damaged or cannot be read (error 0).\n"
    "Cannot install fix. Program ended.\n";

const StoppingNoteCase stopping_note_cases[] = {
    {"NoteOfAnotherPackage", change_note_file(1201, "X.DLL", 'F'),
     "An interrupted installation of PJ01201 was changing X.DLL and did not record it.\n"
     "Install that fix again to complete it. Program ended.\n"},
    {"NoteOfAnotherPackagesModule", change_note_file(1201, "Z.DLL", 'R'),
     "An interrupted installation of PJ01201 was changing Z.DLL and did not record it.\n"
     "Install that fix again to complete it. Program ended.\n"},
    {"NoteOfAModuleNotInThePackage", change_note_file(1234, "Z.DLL", 'F'),
     "An interrupted installation of PJ01234 was changing Z.DLL and did not record it.\n"
     "Install that fix again to complete it. Program ended.\n"},
    {"ShortNote", change_note_file(1234, "X.DLL", 'F').substr(0, 31), damaged},
    {"LongNote", change_note_file(1234, "X.DLL", 'F') + "x", damaged},
    {"WrongMagic", "QCHX" + change_note_file(1234, "X.DLL", 'F').substr(4), damaged},
    {"UnknownFlow", change_note_file(1234, "X.DLL", 'Q'), damaged},
    {"NoModuleName", change_note_file(1234, "", 'F'), damaged},
    {"EmptyFile", "", damaged},
};

INSTANTIATE_TEST_SUITE_P(Cases, StoppingNoteTest, ::testing::ValuesIn(stopping_note_cases),
                         [](const ::testing::TestParamInfo<StoppingNoteCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// A crash after the record and before the note went: the record stands in
// LOGU001.BAK, so the module is done and the note goes without a word.
TEST_F(ChangeNoteTest, NoteOfARecordedChangeGoes) {
  add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1234"});
  add_module({"Y.DLL", "\\QRB\\DLL", false, "y base", "y at 1234"});
  box.put_file('C', "QRB/DLL/X.DLL", "x at 1234");
  box.put_file('D', "ARCHIVE/X.DLL", "x base");
  LogRecord x = first_fix_record("X.DLL", "D:\\ARCHIVE\\X.DLL");
  box.put_file('C', "QRB/INSTALL/LOGU001.BAK", log_file({x}));
  box.put_file('C', note_rel, change_note_file(1234, "X.DLL", 'F'));

  RunResult r = install();

  EXPECT_EQ(r.out, "ARCHIVING QRB 2.1 BASE MODULES TO D: ...\nPATCHING BASE MODULES...\n"
                   "File X.DLL already patched.\n"
                   "Copying full-module Y.DLL to QRB 2.1 system ...\n" +
                       std::string(applied));
  EXPECT_FALSE(box.exists('C', note_rel));
  EXPECT_EQ(installed_log().size(), 2u);
  EXPECT_EQ(box.read_file('C', "QRB/DLL/Y.DLL"), "y at 1234");
}

// A note of a package that the log shows installed says nothing any more.
TEST_F(ChangeNoteTest, NoteOfAnInstalledPackageGoes) {
  put_install_log({old_record("Z.DLL", "\\QRB\\DLL", 1201, "D:\\ARCHIVE\\Z.DLL")});
  box.put_file('C', note_rel, change_note_file(1201, "Z.DLL", 'F'));
  add_module({"X.DLL", "\\QRB\\DLL", false, "x base", "x at 1234"});

  RunResult r = install();

  EXPECT_EQ(r.out, "ARCHIVING QRB 2.1 BASE MODULES TO D: ...\nPATCHING BASE MODULES...\n"
                   "Copying full-module X.DLL to QRB 2.1 system ...\n" +
                       std::string(applied));
  EXPECT_FALSE(box.exists('C', note_rel));
}

}  // namespace
}  // namespace qrb_e2e

namespace qrb_e2e {
namespace {

// A run that ends before its module changes leaves no note behind: the
// module is as it was, and an unrelated package on E: installs at once.
struct EndBeforeTheChangeCase {
  const char* name;
  std::function<void(FlowTest*)> prepare;
  const char* answers;
  std::string failure;  // the lines that end the failed run
};

class EndBeforeTheChangeTest : public FlowTest,
                               public ::testing::WithParamInterface<EndBeforeTheChangeCase> {};

TEST_P(EndBeforeTheChangeTest, LeavesNoNoteAndAnUnrelatedPackageInstalls) {
  const EndBeforeTheChangeCase& c = GetParam();
  c.prepare(this);
  TreeSnapshot modules = box.snapshot('C');

  RunResult failed = install(c.answers);

  EXPECT_NE(failed.out.find(c.failure), std::string::npos) << failed.out;
  EXPECT_EQ(failed.out.find("Fix successfully applied."), std::string::npos) << failed.out;
  EXPECT_FALSE(box.exists('C', note_rel));
  EXPECT_FALSE(box.exists('C', "QRB/INSTALL/LOGU001.LVL"));
  for (const auto& [path, state] : modules) {
    if (path.rfind("QRB/DLL/", 0) == 0) {
      EXPECT_EQ(box.read_file('C', path), state.content) << path;
    }
  }

  box.add_drive('E', "fixed");
  Manifest other;
  other.entries.push_back(manifest_entry("Z.DLL", "\\QRB\\DLL", 1300, 0, "UNUSED.PAT", 6));
  other.level_sizes.push_back(9);
  box.put_file('E', "module.log", manifest_file(other));
  box.put_file('E', "Z.DLL", "z at 1300");
  box.put_file('C', "QRB/DLL/Z.DLL", "z base");
  RunResult unrelated = box.run({"E:", "C:", "D:"});

  EXPECT_EQ(unrelated.out, "ARCHIVING QRB 2.1 BASE MODULES TO D: ...\nPATCHING BASE MODULES...\n"
                           "Copying full-module Z.DLL to QRB 2.1 system ...\n" +
                               std::string(applied));
  EXPECT_EQ(box.read_file('C', "QRB/DLL/Z.DLL"), "z at 1300");
  EXPECT_FALSE(box.exists('C', note_rel));
}

// Package 1234 first fixes X.DLL, patched, or Y.DLL, replaced.
void first_fix(FlowTest* t, bool patch) {
  if (patch)
    t->add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1234"});
  else
    t->add_module({"Y.DLL", "\\QRB\\DLL", false, "y base", "y at 1234"});
}

// Package 1234 re-fixes X.DLL (patched) or Y.DLL (replaced) of 1201.
void refix(FlowTest* t, bool patch) {
  std::string name = patch ? "X.DLL" : "Y.DLL";
  std::string stem = patch ? "x" : "y";
  t->put_install_log({FlowTest::old_record(name, "\\QRB\\DLL", 1201, "D:\\ARCHIVE\\" + name)});
  t->box.put_file('D', "ARCHIVE/" + name, stem + " base");
  t->box.put_file('C', "QRB/DLL/" + name, stem + " at 1201");
  t->add_module({name, "\\QRB\\DLL", patch, stem + " base", stem + " at 1234"}, 1234, 'B', false);
}

void without(FlowTest* t, char drive, const char* rel) {
  std::remove(t->box.host_path(drive, rel).c_str());
}

const EndBeforeTheChangeCase end_before_the_change_cases[] = {
    {"FirstFixMissingPatchFile",
     [](FlowTest* t) {
       first_fix(t, true);
       without(t, 'B', "X.PAT");
     },
     "", "Patch file, B:\\X.PAT, does not exist.Cannot install fix. Program ended.\n"},
    {"FirstFixAttributeToolQuestionAnsweredN",
     [](FlowTest* t) {
       first_fix(t, true);
       without(t, 'C', "QRB/ATRKIT.EXE");
     },
     "n\n", "Enter y/Y to continue, or anything else to end program.\n"},
    {"FirstFixMissingPatchTool",
     [](FlowTest* t) {
       first_fix(t, true);
       without(t, 'B', "PATCH.EXE");
     },
     "", "PATCH.EXE must be located at this path. Program ended.\n"},
    // The tool fails and leaves the module as it was.
    {"FirstFixFailingPatchTool",
     [](FlowTest* t) {
       first_fix(t, true);
       t->write_patch_tool('B', "X.DLL");
       t->plan_check = false;  // no plan foresees a failing tool
     },
     "", "Execution of PATCH.EXE terminated prematurely. Program ended.\n"},
    {"FirstFixMissingReplacementModule",
     [](FlowTest* t) {
       first_fix(t, false);
       without(t, 'B', "Y.DLL");
     },
     "", "Replacement module, B:\\Y.DLL, does not exist. Cannot install fix. Program ended.\n"},
    {"RefixMissingArchivedCopyAnsweredQ",
     [](FlowTest* t) {
       refix(t, true);
       without(t, 'D', "ARCHIVE/X.DLL");
     },
     "q\n", "Archived base QRB 2.1 module, D:\\ARCHIVE\\X.DLL, does not exist.\n"},
    // The restore cannot replace the module, which stays at its level.
    {"RefixRestoreFails",
     [](FlowTest* t) {
       refix(t, true);
       t->box.set_immutable('C', "QRB/DLL/X.DLL", true);
       t->plan_check = false;  // no plan foresees a failing copy
     },
     "", "Could not restore base QRB 2.1 file, D:\\ARCHIVE\\X.DLL, to your system.\nProgram ended.\n"},
    {"RefixMissingReplacementModule",
     [](FlowTest* t) {
       refix(t, false);
       without(t, 'B', "Y.DLL");
     },
     "", "Could not copy new module to QRB 2.1 system. Program ended. \n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, EndBeforeTheChangeTest,
                         ::testing::ValuesIn(end_before_the_change_cases),
                         [](const ::testing::TestParamInfo<EndBeforeTheChangeCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace qrb_e2e
