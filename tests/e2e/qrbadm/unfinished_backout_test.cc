// An install over a back-out that was interrupted: the installer stops
// before anything changes and names the command that finishes it, the plan
// says the same, and once the back-out is finished the install goes on.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "e2e/flow_fixture.h"

namespace qrb_e2e {
namespace {

class UnfinishedBackoutTest : public FlowTest {
 public:
  // Package 1001 fixed Y.DLL, and its back-out was interrupted after the
  // work file was put in place; package 1234 brings X.DLL.
  void SetUp() override {
    // The fixture of the base class has to be set up first, as all that follows writes into its
    // box.
    FlowTest::SetUp();
    LogRecord r = old_record("Y.DLL", "\\QRB\\DLL", 1001, "D:\\ARCHIVE\\Y.DLL");
    // The length of "y base", the copy put on D: below. The back-out reports this number when it
    // restores the module.
    r.base_size = 6;
    put_install_log({r});
    // Y.DLL is still at the level of 1001, so the back-out stopped before the module was brought
    // back.
    box.put_file('C', "QRB/DLL/Y.DLL", "y at 1001");
    box.put_file('D', "ARCHIVE/Y.DLL", "y base");
    add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1234"});
    // Written here because the work file test starts the installer directly and takes its snapshot
    // before that.
    write_package();
  }
  void put_work_file(const std::string& bytes) {
    box.put_file('C', "QRB/INSTALL/LOGU001.BOT", bytes);
  }
};

struct WorkFileCase {
  const char* name;
  std::string bytes;
  std::string installer_out;
  std::string plan_text;
};

// The number follows the four letters with its lowest byte first: 1001 is 0x3e9, stored as e9 03
// 00 00. The length 8 must be given, or the string would end before the first zero byte. The
// damaged file has two bytes and so no number, and the message then shows PAKNUM in its place.
const WorkFileCase work_file_cases[] = {
    {"OfAPackage", std::string("QBOT\xe9\x03\0\0", 8),
     "An interrupted back-out of package 1001 left C:\\QRB\\INSTALL\\LOGU001.BOT.\n"
     "Finish it first: qrbadm backout C: 1001\n"
     "Program ended.\n",
     "an interrupted back-out of package 1001 left C:\\QRB\\INSTALL\\LOGU001.BOT: finish it first "
     "with qrbadm backout C: 1001"},
    {"Damaged", "QB",
     "An interrupted back-out left C:\\QRB\\INSTALL\\LOGU001.BOT.\n"
     "Finish it first: qrbadm backout C: PAKNUM\n"
     "Program ended.\n",
     "an interrupted back-out left C:\\QRB\\INSTALL\\LOGU001.BOT: finish it first with qrbadm "
     "backout C: PAKNUM"},
};

class WorkFileTest : public UnfinishedBackoutTest,
                     public ::testing::WithParamInterface<WorkFileCase> {};

TEST_P(WorkFileTest, StopsTheInstallerAndThePlanBeforeAnythingChanges) {
  const WorkFileCase& c = GetParam();
  put_work_file(c.bytes);
  TreeSnapshot before = box.snapshot_all();
  // Two yes answers are ready on the input, so an installer that went on to ask would get its
  // consent and the snapshot would show the change.
  RunResult r = box.run({"B:", "C:", "D:"}, "y\ny\n");
  // The installer ends with status 0 although it installed nothing; only its text tells that it
  // stopped. qrbadm plan gives 1 for the same state.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, c.installer_out);
  EXPECT_EQ(box.snapshot_all(), before);

  r = box.run_program(QRB_BIN_DIR "/qrbadm", {"--json", "plan", "B:", "C:", "D:"});
  EXPECT_EQ(r.status, 1) << r.err;
  nlohmann::json plan = nlohmann::json::parse(r.out);
  EXPECT_EQ(plan["verdict"], "stops");
  // Exactly one condition: the unfinished back-out is reported alone, without findings about the
  // modules of package 1234.
  ASSERT_EQ(plan["conditions"].size(), 1u) << r.out;
  EXPECT_EQ(plan["conditions"][0]["code"], "backout_unfinished");
  EXPECT_EQ(plan["conditions"][0]["kind"], "stops");
  EXPECT_EQ(plan["conditions"][0]["text"], c.plan_text);
  EXPECT_EQ(box.snapshot_all(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, WorkFileTest, ::testing::ValuesIn(work_file_cases),
                         [](const ::testing::TestParamInfo<WorkFileCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

TEST_F(UnfinishedBackoutTest, TheInstallGoesOnOnceTheBackOutIsFinished) {
  put_work_file(std::string("QBOT\xe9\x03\0\0", 8));
  // The log was written by hand and no digests of package 1001 were put on C:. The back-out
  // further down, whose package brought a MODULE.SHA, runs without --accept-size.
  RunResult r = box.run_program(QRB_BIN_DIR "/qrbadm", {"--accept-size", "backout", "C:", "1001"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "Package 1001 backed out of C:.\n"
            "  Y.DLL: C:\\QRB\\DLL\\Y.DLL back from D:\\ARCHIVE\\Y.DLL (base size 6)\n");
  // It is this file that stops the installer, so it must be gone before the install that follows
  // can succeed.
  EXPECT_FALSE(box.exists('C', "QRB/INSTALL/LOGU001.BOT"));
  r = install();
  EXPECT_NE(r.out.find("Fix successfully applied.\n"), std::string::npos) << r.out;
  EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "x at 1234");
  // Y.DLL must still be at its base level after the install, so the new package has not brought
  // back anything of the one backed out.
  EXPECT_EQ(box.read_file('C', "QRB/DLL/Y.DLL"), "y base");
}

}  // namespace
}  // namespace qrb_e2e

namespace qrb_e2e {
namespace {

// The back-out of the package itself stopped half way: the log still names
// it, and every subcommand says that the back-out is to be finished rather
// than that the package is installed. So for any number in the work file,
// 0 included, and for one that cannot be read.
struct OwnWorkFileCase {
  const char* name;
  int pak;          // of the package installed and of its log records
  std::string bytes;  // the work file
  std::string text;   // what every subcommand says of it
};

// Writes the four letters and then the number as four bytes, lowest first. 1005 is 0x3ed and gives
// ed 03 00 00; 0 gives four zero bytes, which the string keeps because they are appended one by
// one. The result has 8 bytes for every number.
std::string work_file_of(int pak) {
  std::string bytes = "QBOT";
  for (int shift = 0; shift < 32; shift += 8)
    bytes += static_cast<char>((static_cast<unsigned>(pak) >> shift) & 0xff);
  return bytes;
}

// The case with 0 shows that 0 is a real package number and not a sign for "unknown". The damaged
// file has five bytes, too few for a number, while the package installed is still 1005.
const OwnWorkFileCase own_work_file_cases[] = {
    {"OfThePackage", 1005, work_file_of(1005),
     "an interrupted back-out of package 1005 left C:\\QRB\\INSTALL\\LOGU001.BOT: finish it first "
     "with qrbadm backout C: 1005"},
    {"OfPackageZero", 0, work_file_of(0),
     "an interrupted back-out of package 0 left C:\\QRB\\INSTALL\\LOGU001.BOT: finish it first "
     "with qrbadm backout C: 0"},
    {"Damaged", 1005, "QBOT\x01",
     "an interrupted back-out left C:\\QRB\\INSTALL\\LOGU001.BOT: finish it first with qrbadm "
     "backout C: PAKNUM"},
};

class OwnWorkFileTest : public FlowTest, public ::testing::WithParamInterface<OwnWorkFileCase> {
 public:
  RunResult qrbadm(const std::vector<std::string>& args) {
    return box.run_program(QRB_BIN_DIR "/qrbadm", args);
  }
};

TEST_P(OwnWorkFileTest, EverySubcommandReportsTheUnfinishedBackout) {
  const OwnWorkFileCase& c = GetParam();
  // The package gets the number of the case, so that the log record and the work file speak of the
  // same package.
  add_module({"X.DLL", "\\QRB\\DLL", false, "x base", "x at pak"}, c.pak);
  // The digest line is written out by hand: 6 and 8 are the lengths of "x base" and "x at pak".
  // Change them together with the strings.
  box.put_file('B', "MODULE.SHA",
               "qrb-module-sha 1\npackage " + std::to_string(c.pak) + "\n6 " +
                   host_sha256("x base") + " 8 " + host_sha256("x at pak") + " X.DLL\n");
  RunResult first = install();
  ASSERT_TRUE(first.out.ends_with("Fix successfully applied.\n")) << first.out;
  // The work file has to come after the install, which it would otherwise have stopped.
  box.put_file('C', "QRB/INSTALL/LOGU001.BOT", c.bytes);
  TreeSnapshot before = box.snapshot_all();

  // The same package is offered again. Without the work file this would end as installed already
  // with status 0; the unfinished back-out must win over that.
  RunResult r = qrbadm({"install", "B:", "C:", "D:"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("  stops: " + c.text + "\n"), std::string::npos) << r.out;
  r = qrbadm({"--json", "install", "B:", "C:", "D:"});
  EXPECT_EQ(r.status, 1);
  nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["outcome"], "refused");
  EXPECT_EQ(doc["ran"], false);

  r = qrbadm({"--json", "plan", "B:", "C:", "D:"});
  EXPECT_EQ(r.status, 1);
  doc = nlohmann::json::parse(r.out);
  ASSERT_EQ(doc["conditions"].size(), 1u) << r.out;
  EXPECT_EQ(doc["conditions"][0]["code"], "backout_unfinished");
  EXPECT_EQ(doc["conditions"][0]["text"], c.text);

  r = qrbadm({"status", "C:"});
  EXPECT_EQ(r.status, 1);
  // status puts the line last, after its listing, whereas verify below must begin with it.
  EXPECT_TRUE(r.out.ends_with("Unfinished back-out: " + c.text + ".\n")) << r.out;
  r = qrbadm({"--json", "status", "C:"});
  EXPECT_EQ(r.status, 1);
  doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["unfinished"]["backout"], true);
  // The size tells the cases apart: a complete file of 8 bytes gives its number, 0 included, and a
  // shorter one gives null. A reader of the JSON must not treat 0 and null alike.
  EXPECT_EQ(doc["unfinished"]["backout_package"],
            c.bytes.size() == 8 ? nlohmann::json(c.pak) : nlohmann::json(nullptr));
  EXPECT_EQ(doc["backout_unfinished"], c.text);

  r = qrbadm({"verify", "C:"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with("Unfinished back-out: " + c.text + ".\n")) << r.out;
  r = qrbadm({"--json", "verify", "C:"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(nlohmann::json::parse(r.out)["backout_unfinished"], c.text);

  r = box.run({"B:", "C:", "D:"}, "y\ny\n");
  EXPECT_NE(r.out.find("Finish it first: qrbadm backout C: "), std::string::npos) << r.out;
  // One snapshot serves for all the runs since the work file was put in place: neither the
  // subcommands nor the installer with its two answers may have changed a drive.
  EXPECT_EQ(box.snapshot_all(), before);

  // The command named finishes it (for a work file that names no package,
  // with the package the administrator knows).
  r = qrbadm({"backout", "C:", std::to_string(c.pak)});
  EXPECT_EQ(r.status, 0) << r.out;
  // The base level is back although the package replaced the module.
  EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "x base");
  EXPECT_FALSE(box.exists('C', "QRB/INSTALL/LOGU001.BOT"));
  r = qrbadm({"status", "C:"});
  EXPECT_EQ(r.status, 0) << r.out;
  // The package was the only one in the log, so its record must be gone too, and status returns to
  // 0.
  EXPECT_EQ(r.out, "No fix is recorded on C:.\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, OwnWorkFileTest, ::testing::ValuesIn(own_work_file_cases),
                         [](const ::testing::TestParamInfo<OwnWorkFileCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace qrb_e2e
