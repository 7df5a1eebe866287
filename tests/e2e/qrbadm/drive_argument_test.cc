// qrbadm's drive arguments: a word that is not a drive is a wrong command
// line, a drive without a QRB system is a finding, and status says so when
// an installation or a back-out has not finished; a wrong drive never
// passes for a clean system.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/flow_fixture.h"

namespace qrb_e2e {
namespace {

// No answers are passed for standard input, so this helper suits commands that should end without
// asking for a diskette.
RunResult qrbadm(Sandbox& box, const std::vector<std::string>& args) {
  return box.run_program(QRB_BIN_DIR "/qrbadm", args);
}

// Gives the drive as the program's output spells it: "d:" becomes "D:". The cast to unsigned char
// is needed because toupper is undefined for negative char values.
std::string drive_of(std::string word) {
  word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
  return word;
}

class AdmDriveTest : public FlowTest {};

// The complete standard error of a rejected command line. Tests compare it whole, so an extra line
// there fails them.
std::string wrong_line(const std::string& why) {
  return "qrbadm: " + why + "\nTry 'qrbadm --help'.\n";
}

struct WrongArgumentCase {
  const char* name;
  std::vector<std::string> args;
  std::string why;  // the first line on standard error, after "qrbadm: "
};

// Starts with a space because the rejected word goes in front. For the empty word nothing does, so
// that message has two spaces after "qrbadm:". It must stay above the table below, which copies it
// while namespace-scope objects are initialized in order of definition.
const std::string drive_form = " is no drive: a drive is a letter and a colon, such as C:";

// Each row has just one word of the wrong shape, and the expected message concerns that word. The
// wording depends on its position: package, target drive and archive each have their own rule, so
// "/tmp" as an archive gets a different text from "C" as a target.
const WrongArgumentCase wrong_argument_cases[] = {
    {"StatusWithoutColon", {"status", "C"}, "C" + drive_form},
    {"VerifyWithoutColon", {"verify", "C"}, "C" + drive_form},
    {"VerifyTwoLetters", {"verify", "CC:"}, "CC:" + drive_form},
    {"StatusDigit", {"status", "1:"}, "1:" + drive_form},
    {"StatusRootPath", {"status", "C:\\"}, "C:\\" + drive_form},
    {"VerifyEmpty", {"verify", ""}, drive_form},
    {"BackoutWithoutColon", {"backout", "C", "1234"}, "C" + drive_form},
    {"PlanHostPath",
     {"plan", "/srv/pkgs/PAK5", "C:", "D:"},
     "/srv/pkgs/PAK5 is no QRB path: a package is a drive and a path on it, such as B:\\FIXES, "
     "or a drive, such as A:"},
    {"PlanTargetWithoutColon", {"plan", "B:", "C", "D:"}, "C" + drive_form},
    {"PlanTargetPath", {"plan", "B:", "C:\\QRB", "D:"}, "C:\\QRB" + drive_form},
    {"InstallArchiveHostPath",
     {"install", "B:", "C:", "/tmp"},
     "/tmp is no drive: an archive is a drive, such as D: or A:"},
};

class WrongArgumentTest : public FlowTest,
                          public ::testing::WithParamInterface<WrongArgumentCase> {};

TEST_P(WrongArgumentTest, IsAWrongCommandLineInTextAndJson) {
  const WrongArgumentCase& c = GetParam();
  // A package and its module are set up so that a command which wrongly accepted its argument
  // would have something to act on, and the snapshots could show it.
  add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1234"});
  write_package();
  TreeSnapshot before = box.snapshot_all();
  // With --json the expectations stay the same: the complaint is plain text on standard error and
  // standard output stays empty, so no JSON document is printed for status 2.
  for (bool json : {false, true}) {
    std::vector<std::string> args = c.args;
    if (json) args.insert(args.begin(), "--json");
    RunResult r = qrbadm(box, args);
    EXPECT_EQ(r.status, 2) << json;
    EXPECT_EQ(r.out, "") << json;
    EXPECT_EQ(r.err, wrong_line(c.why)) << json;
  }
  // Compared once after both runs, so a change made by either the text or the JSON form is caught.
  EXPECT_EQ(box.snapshot_all(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, WrongArgumentTest, ::testing::ValuesIn(wrong_argument_cases),
                         [](const ::testing::TestParamInfo<WrongArgumentCase>& param_info) {
                           // The name becomes part of the test's name, so googletest requires it
                           // to be unique in the table and made of letters, digits or underscores.
                           return std::string(param_info.param.name);
                         });

// Drives that hold no QRB system: the archive drive, a drive the table does
// not name, an empty diskette drive. One line says so, with status 1.
struct NoSystemCase {
  const char* name;
  std::string drive;  // as given
  std::string line;   // on standard output
  // Two more placeholders are filled in by the test: "%l" is the line of the drive's entry in the
  // table and "%a" the host path it is mapped to. An empty hint means standard error must be
  // empty.
  std::string hint;   // on standard error; "%s" stands for the table's path
};

// The first three drives can be read but lack QRB\INSTALL, so they give no hint. The last two
// cannot be used at all, and there a hint on standard error explains the drive table's part in it.
const NoSystemCase no_system_cases[] = {
    {"ArchiveDrive", "D:", "There is no QRB system on D: (no D:\\QRB\\INSTALL).\n", ""},
    {"ArchiveDriveLowerCase", "d:", "There is no QRB system on D: (no D:\\QRB\\INSTALL).\n", ""},
    {"QrbWithoutInstall", "E:", "There is no QRB system on E: (no E:\\QRB\\INSTALL).\n", ""},
    {"NotInTheTable", "Z:",
     "There is no QRB system on Z: (the drive cannot be used: error 15, there is no such "
     "drive).\n",
     "qrbadm: drive Z: is not in the drive table %s\n"},
    {"EmptyDisketteDrive", "A:",
     "There is no QRB system on A: (the drive cannot be used: error 21, the drive is not "
     "ready).\n",
     "qrbadm: drive A: is mapped on line %l of the drive table %s to %a, which cannot be opened "
     "(No such file or directory)\n"},
};

class NoSystemTest : public FlowTest, public ::testing::WithParamInterface<NoSystemCase> {
 public:
  void SetUp() override {
    FlowTest::SetUp();
    box.add_drive('E', "fixed");
    // QRB exists here but INSTALL does not, which proves that a QRB directory alone does not make
    // a drive a system.
    box.make_dir('E', "QRB/DLL");
    // Nothing here creates this directory, so opening the drive fails as it does with no diskette
    // inserted.
    box.map_drive('A', box.root() + "/no-diskette", "removable");
  }
};

TEST_P(NoSystemTest, StatusAndVerifySayItWithStatusOne) {
  const NoSystemCase& c = GetParam();
  // The paths and the line number belong to this run's sandbox, so the placeholders can be filled
  // in only now, after SetUp has mapped the drives.
  std::string hint = c.hint;
  if (std::size_t at = hint.find("%s"); at != std::string::npos)
    hint.replace(at, 2, box.table_path());
  if (std::size_t at = hint.find("%a"); at != std::string::npos)
    hint.replace(at, 2, box.root() + "/no-diskette");
  if (std::size_t at = hint.find("%l"); at != std::string::npos) {
    std::string table = box.drive_table();
    std::size_t line = 1 + static_cast<std::size_t>(
                               std::count(table.begin(), table.begin() + table.find("A:"), '\n'));
    hint.replace(at, 2, std::to_string(line));
  }
  TreeSnapshot before = box.snapshot_all();
  for (const char* command : {"status", "verify"}) {
    RunResult text = qrbadm(box, {command, c.drive});
    EXPECT_EQ(text.status, 1) << command;
    EXPECT_EQ(text.out, c.line) << command;
    EXPECT_EQ(text.err, hint) << command;
    RunResult json = qrbadm(box, {"--json", command, c.drive});
    EXPECT_EQ(json.status, 1) << command;
    nlohmann::json doc = nlohmann::json::parse(json.out);
    // The whole object is compared, so an additional key fails too. "problem" repeats the text
    // line with its newline, and "drive" is in upper case even when given as "d:".
    EXPECT_EQ(doc, (nlohmann::json{{"drive", drive_of(c.drive)}, {"problem", c.line}}))
        << command;
  }
  EXPECT_EQ(box.snapshot_all(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, NoSystemTest, ::testing::ValuesIn(no_system_cases),
                         [](const ::testing::TestParamInfo<NoSystemCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// A system with an empty log is a system: nothing to find.
TEST_F(AdmDriveTest, SystemWithNothingInstalledIsClean) {
  RunResult status = qrbadm(box, {"status", "C:"});
  EXPECT_EQ(status.out, "No fix is recorded on C:.\n");
  EXPECT_EQ(status.status, 0);
  // The lower-case letter is deliberate: the drive is accepted and spelled either way.
  RunResult verify = qrbadm(box, {"verify", "c:"});
  EXPECT_EQ(verify.out, "0 modules checked, 0 mismatches.\n");
  EXPECT_EQ(verify.status, 0);
}

// The short forms of the questions about the program itself.
TEST_F(AdmDriveTest, ShortHelpAndVersionAnswerAsTheLongOnes) {
  for (auto [short_form, long_form] : {std::pair{"-h", "--help"}, std::pair{"-V", "--version"}}) {
    RunResult s = qrbadm(box, {short_form});
    RunResult l = qrbadm(box, {long_form});
    EXPECT_EQ(s.status, 0) << short_form;
    EXPECT_EQ(s.err, "") << short_form;
    // Without this check, two forms that both printed nothing would pass as equal.
    EXPECT_NE(s.out, "") << short_form;
    EXPECT_EQ(s.out, l.out) << short_form;
  }
}

// Status on a system whose installation or back-out has not finished: the
// state is shown and the status is 1; a work copy that is only left over
// from a finished update is nothing unfinished.
struct UnfinishedCase {
  const char* name;
  // A plain function pointer, so the lambdas below cannot capture. They stand outside the fixture
  // and reach the sandbox through the argument, which needs box and old_record to be public in
  // FlowTest.
  void (*stage)(FlowTest& t);
  int status;
  std::string last_line;  // of the text
  // Empty when the status is 0. It then equals none of the three keys, so all three must be false.
  std::string json_key;   // in "unfinished", true when status is 1
};

const UnfinishedCase unfinished_cases[] = {
    {"Nothing", [](FlowTest&) {}, 0, "  X.DLL: package 1001\n", ""},
    {"WorkCopyWithNewRecords",
     [](FlowTest& t) {
       // The log holds only the record of package 1001. The record of 1002, found in the work copy
       // alone, is what makes this installation unfinished.
       t.box.put_file('C', "QRB/INSTALL/LOGU001.BAK",
                      log_file({FlowTest::old_record("X.DLL", "\\QRB\\DLL", 1001, "D:\\ARCHIVE\\X.DLL"),
                                FlowTest::old_record("Y.DLL", "\\QRB\\DLL", 1002, "D:\\ARCHIVE\\Y.DLL")}));
     },
     1, "    Y.DLL in \\QRB\\DLL: first fix, patched, archive copy D:\\ARCHIVE\\Y.DLL\n",
     "work_copy"},
    {"WorkCopyMerged",
     [](FlowTest& t) {
       // The same record as in the log, so the work copy adds nothing and the status stays 0.
       t.box.put_file('C', "QRB/INSTALL/LOGU001.BAK",
                      log_file({FlowTest::old_record("X.DLL", "\\QRB\\DLL", 1001, "D:\\ARCHIVE\\X.DLL")}));
     },
     0, "LOGU001.BAK is left from a finished update; the next install deletes it.\n", ""},
    {"ChangeNote",
     [](FlowTest& t) { t.box.put_file('C', "QRB/INSTALL/LOGU001.CHG", change_note_file(1002, "Y.DLL", 'F')); },
     1, "Unfinished installation: package 1002 was changing Y.DLL (first fix) and did not record it.\n",
     "change_note"},
    {"BackoutWorkFile",
     [](FlowTest& t) { t.box.put_file('C', "QRB/INSTALL/LOGU001.BOT", std::string("QBOT\xe9\x03\0\0", 8)); },
     1,
     "Unfinished back-out: an interrupted back-out of package 1001 left "
     "C:\\QRB\\INSTALL\\LOGU001.BOT: finish it first with qrbadm backout C: 1001.\n",
     "backout"},
};

class UnfinishedStatusTest : public FlowTest,
                             public ::testing::WithParamInterface<UnfinishedCase> {};

TEST_P(UnfinishedStatusTest, StatusIsOneWhileSomethingIsUnfinished) {
  const UnfinishedCase& c = GetParam();
  // Written before the stage runs, because the rows rely on this one record: it decides whether a
  // work copy still holds something new.
  put_install_log({old_record("X.DLL", "\\QRB\\DLL", 1001, "D:\\ARCHIVE\\X.DLL")});
  c.stage(*this);
  RunResult text = qrbadm(box, {"status", "C:"});
  EXPECT_EQ(text.status, c.status);
  EXPECT_TRUE(text.out.ends_with(c.last_line)) << text.out;
  RunResult json = qrbadm(box, {"--json", "status", "C:"});
  EXPECT_EQ(json.status, c.status);
  // If "unfinished" or one of its keys were absent, the lookup would yield null, which equals
  // neither true nor false, so the comparison below fails in every row.
  nlohmann::json unfinished = nlohmann::json::parse(json.out)["unfinished"];
  for (const char* key : {"work_copy", "change_note", "backout"})
    EXPECT_EQ(unfinished[key], key == c.json_key) << key << "\n" << json.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, UnfinishedStatusTest, ::testing::ValuesIn(unfinished_cases),
                         [](const ::testing::TestParamInfo<UnfinishedCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace qrb_e2e
