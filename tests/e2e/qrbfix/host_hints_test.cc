// What a fault says to whoever looks into it on the host: a result code
// comes with its meaning, the host's name of the file goes to standard
// error, and a fix path typed as the host names it gets the form wanted.
// Standard output keeps the system's own lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/flow_fixture.h"

namespace qrb_e2e {
namespace {

const char* const cannot_install = "Cannot install fix. Program ended.\n";

struct FixPathCase {
  const char* name;
  std::string fix_path;
  bool hinted;  // the form wanted is named on standard error
};

const FixPathCase fix_path_cases[] = {
    {"AbsoluteHostPath", "/srv/pkgs/PAK5", true},
    {"HostPathFromHere", "./PAK5", true},
    {"HostPathFromAbove", "../pkgs/PAK5", true},
    {"HostPathFromHome", "~/PAK5", true},
    {"MissingDirectoryOfADrive", "B:\\NOPE", false},
    {"RelativeQrbPath", "PAK5", false},
};

class FixPathHintTest : public FlowTest, public ::testing::WithParamInterface<FixPathCase> {};

TEST_P(FixPathHintTest, HostPathGetsTheFormWantedOnStandardError) {
  const FixPathCase& c = GetParam();
  TreeSnapshot before = box.snapshot_all();
  RunResult r = box.run({c.fix_path, "C:", "D:"});
  EXPECT_EQ(r.out, "Cannot find " + c.fix_path + "\\module.log\n" + cannot_install);
  EXPECT_EQ(r.err, c.hinted ? "qrbfix: " + c.fix_path +
                                  " is a host path; the fix path is a QRB path, a drive of the "
                                  "drive table or a directory on it, such as A: or B:\\FIXES\n"
                            : std::string());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(box.snapshot_all(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, FixPathHintTest, ::testing::ValuesIn(fix_path_cases),
                         [](const ::testing::TestParamInfo<FixPathCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

class HostFileHintTest : public FlowTest {};

// A log that cannot be read: the line names the code and its meaning, and
// standard error the host file, for the installer's run, its listing and
// qrbadm alike.
TEST_F(HostFileHintTest, UnreadableLogNamesTheMeaningAndTheHostFile) {
  box.make_dir('C', "QRB/INSTALL/LOGU001.QRB");
  add_module({"X.DLL", "\\QRB\\DLL", false, "x base", "x new"});
  write_package();
  std::string line =
      "C:\\QRB\\INSTALL\\LOGU001.QRB cannot be read (error 5, access is denied). Program ended.\n";
  std::string host = " is " + box.host_path('C', "QRB/INSTALL/LOGU001.QRB") + " on the host\n";
  struct Run {
    std::string program;
    std::vector<std::string> args;
  };
  const Run runs[] = {
      {"qrbfix", {"C:"}},
      {"qrbfix", {"B:", "C:", "D:"}},
      {"qrbadm", {"status", "C:"}},
      {"qrbadm", {"verify", "C:"}},
  };
  TreeSnapshot before = box.snapshot_all();
  for (const Run& run : runs) {
    RunResult r = run.program == "qrbfix" ? box.run(run.args)
                                          : box.run_program(QRB_BIN_DIR "/qrbadm", run.args);
    EXPECT_TRUE(r.out.ends_with(line)) << run.program << " " << run.args[0] << ":\n" << r.out;
    EXPECT_EQ(r.err, run.program + ": C:\\QRB\\INSTALL\\LOGU001.QRB" + host)
        << run.program << " " << run.args[0];
  }
  EXPECT_EQ(box.snapshot_all(), before);
}

// The plan's conditions carry the meaning of a code as well.
TEST_F(HostFileHintTest, PlanGivesTheMeaningOfACode) {
  add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1234"}, 1234, 'B', false);
  box.make_dir('C', "QRB/DLL/X.DLL");
  write_package();
  RunResult r = box.run_program(QRB_BIN_DIR "/qrbadm", {"plan", "B:", "C:", "D:"});
  EXPECT_NE(r.out.find("    stops: module C:\\QRB\\DLL\\X.DLL cannot be opened (error 5, access is "
                       "denied)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.status, 1);
}

// The table's keeper hears of a drive only where the run needs its medium:
// an empty diskette drive that no step reads stays quiet, an archive drive
// that the table does not name is named.
TEST_F(HostFileHintTest, DriveTableHintOnlyWhereTheRunNeedsTheDrive) {
  add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1234"});
  write_package();
  box.map_drive('A', box.root() + "/no-diskette", "removable");
  std::string table = box.table_path();
  struct Run {
    std::string program;
    std::vector<std::string> args;
    std::string err;
  };
  const Run runs[] = {
      {"qrbadm", {"status", "C:"}, ""},
      {"qrbadm", {"verify", "C:"}, ""},
      {"qrbadm", {"plan", "B:", "C:", "D:"}, ""},
      {"qrbadm", {"backout", "--dry-run", "C:", "1234"}, ""},
      {"qrbfix", {"C:"}, ""},
      {"qrbfix", {"B:", "C:", "Z:"}, "qrbfix: drive Z: is not in the drive table " + table + "\n"},
      {"qrbadm", {"plan", "B:", "C:", "Z:"}, "qrbadm: drive Z: is not in the drive table " + table + "\n"},
  };
  for (const Run& run : runs) {
    RunResult r = run.program == "qrbfix" ? box.run(run.args)
                                          : box.run_program(QRB_BIN_DIR "/qrbadm", run.args);
    EXPECT_EQ(r.err, run.err) << run.program << " " << run.args[0] << " " << run.args.back();
  }
  RunResult z = box.run({"B:", "C:", "Z:"});
  EXPECT_EQ(z.out, "Not enough space to archive on Z:\n");
}

}  // namespace
}  // namespace qrb_e2e
