// Three packages re-fix one module in turn, through the real installer and
// tools on a fixed archive drive. Each re-fix keeps the level it replaces
// in \BACKUP, so that each package can be backed out; `qrbadm commit`
// deletes what only the back-outs of the committed packages need, and from
// then on status, plan, verify and the back-out say that they are
// committed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e/flow_fixture.h"
#include "e2e/real_tools_scene.h"

namespace qrb_e2e {
namespace {

using Json = nlohmann::json;

// Builds three packages for X.DLL from generated levels and installs them in turn, then checks
// which levels stand on the archive drive before and after back-outs and commits. The fixture's
// levels differ in content and size, so a test can name the exact level that a file must hold.
// Later tests use lighter scenes: hand-written logs for refusals and diskettes, and a bare sandbox
// for wrong command lines. The order of installs matters throughout, because each re-fix moves the
// previous backup aside before it writes its own.
class CommitTest : public RealToolsScene {
 protected:
  void SetUp() override {
    put_source("ga/X.DLL", level(0));
    box.put_file('C', "QRB/DLL/X.DLL", level(0), {{"user.qrb.type", "dll"}});
    // All three packages are built from the same base level, not from one another. 1002 replaces
    // the module and the others patch it, so both ways of re-fixing are covered.
    for (int pak : {1001, 1002, 1003}) {
      std::string dir = "P" + std::to_string(pak);
      put_source(dir + "/X.DLL", level(pak));
      build_package(dir, "package " + std::to_string(pak) + "\nmodule X.DLL dir=\\QRB\\DLL base=ga/X.DLL new=" +
                             dir + "/X.DLL " + (pak == 1002 ? "replace" : "patch") + "\n");
    }
  }
  // The base level for 0, else the level of that package.
  static std::string level(int pak) {
    // The sizes grow with the package: 3000 bytes for the base, then 3000 + (1001 - 1000) * 100 =
    // 3100 for 1001, 3200 for 1002 and 3300 for 1003.
    return pak == 0 ? level_bytes(3, 3000, "ga") : level_bytes(static_cast<unsigned>(pak), 3000 + static_cast<std::size_t>(pak - 1000) * 100, "v" + std::to_string(pak));
  }
  void install_all() {
    for (int pak : {1001, 1002, 1003}) {
      RunResult r = install("P" + std::to_string(pak));
      ASSERT_TRUE(r.out.ends_with("Fix successfully applied.\n")) << pak << ":\n" << r.out;
    }
  }
  RunResult adm(const std::vector<std::string>& args) { return box.run_program("qrbadm", args); }
};

TEST_F(CommitTest, EachRefixKeepsTheLevelItReplaces) {
  install_all();
  // \BACKUP holds what the newest package replaced, the level of 1002. What 1002 had replaced, the
  // level of 1001, was moved to PAK1002 when 1003 was installed.
  EXPECT_TRUE(box.read_file('D', "BACKUP/X.DLL") == level(1002));
  EXPECT_TRUE(box.read_file('D', "BACKUP/PAK1002/X.DLL") == level(1001));
  // Nothing has replaced 1003 yet, so its backup still stands in \BACKUP itself and needs no
  // directory of its own.
  EXPECT_FALSE(box.exists('D', "BACKUP/PAK1003"));
  // Newest first, since a package can't be backed out while a later one stands on the same module.
  for (int pak : {1003, 1002, 1001}) {
    RunResult r = adm({"backout", "C:", std::to_string(pak)});
    ASSERT_EQ(r.status, 0) << r.out;
    // The level expected back: 1002 after 1003, 1001 after 1002, and the base level, written as 0,
    // after 1001.
    int before = pak == 1001 ? 0 : pak - 1;
    EXPECT_TRUE(box.read_file('C', "QRB/DLL/X.DLL") == level(before)) << "after the back-out of " << pak;
    if (pak == 1002) {
      EXPECT_EQ(r.out, "Package 1002 backed out of C:.\n"
                       "  X.DLL: C:\\QRB\\DLL\\X.DLL back from D:\\BACKUP\\PAK1002\\X.DLL (new-level digest of "
                       "package 1001)\n");
      EXPECT_FALSE(box.exists('D', "BACKUP/PAK1002/X.DLL")) << "a kept level outlived its package";
    }
  }
  // The attributes that SetUp gave the base level have come through three installs and three
  // back-outs.
  EXPECT_EQ(box.read_xattrs('C', "QRB/DLL/X.DLL"), (Xattrs{{"user.qrb.type", "dll"}}));
}

TEST_F(CommitTest, CommittedPackagesCannotBeBackedOut) {
  install_all();
  // A commit covers the named package and those before it, so 1001 is committed as well. 1003
  // stays open.
  RunResult r = adm({"commit", "C:", "1002"});
  EXPECT_EQ(r.out, "Packages committed on C: 1001, 1002; they can no longer be backed out.\n"
                   "  deleted D:\\BACKUP\\PAK1002\\X.DLL\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(box.exists('D', "BACKUP/PAK1002/X.DLL"));
  // This copy is the level of a committed package, but it is the one that 1003 goes back to, so it
  // has to stay.
  EXPECT_TRUE(box.read_file('D', "BACKUP/X.DLL") == level(1002)) << "the back-out of 1003 needs it";
  // The mark is QCMT and the newest committed package in four bytes, low byte first: 0xea + 3 *
  // 256 = 234 + 768 = 1002. The length 8 is given because the string would otherwise end at the
  // first zero byte.
  EXPECT_EQ(box.read_file('C', "QRB/INSTALL/LOGU001.CMT"), std::string("QCMT\xea\x03\0\0", 8));

  RunResult status = adm({"status", "C:"});
  EXPECT_NE(status.out.find("Package 1001 (committed: it cannot be backed out)\n"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("Package 1002 (committed: it cannot be backed out)\n"), std::string::npos);
  EXPECT_NE(status.out.find("Package 1003\n"), std::string::npos);
  Json doc = Json::parse(adm({"--json", "status", "C:"}).out);
  std::vector<bool> committed;
  for (const Json& p : doc["packages"]) committed.push_back(p["committed"].get<bool>());
  // The packages are listed in the order of their installation, so the flags stand for 1001, 1002
  // and 1003.
  EXPECT_EQ(committed, (std::vector<bool>{true, true, false}));

  RunResult plan = adm({"plan", "B:\\P1002", "C:", "D:"});
  EXPECT_EQ(plan.out, "Refused: Your LOGU001.QRB file indicates that this fix is already installed; it is committed and cannot be backed out (package 1002).\n");

  // Backing out the later packages first would not help.
  const std::string committed_1002 =
      "Package 1002 is not backed out; nothing was changed:\n"
      "  package 1002 is committed: the levels that stood before it are no longer kept\n";
  TreeSnapshot c_before = box.snapshot('C');
  // 1003 still stands on the module here, but the refusal names the commit and not the later
  // package, since removing 1003 would not open the way.
  RunResult refused = adm({"backout", "C:", "1002"});
  EXPECT_EQ(refused.out, committed_1002);
  EXPECT_EQ(box.snapshot('C'), c_before);
  // The open package can still be backed out after the commit, from the copy that the commit left
  // in \BACKUP.
  ASSERT_EQ(adm({"backout", "C:", "1003"}).status, 0);
  EXPECT_TRUE(box.read_file('C', "QRB/DLL/X.DLL") == level(1002));
  TreeSnapshot c_at_1002 = box.snapshot('C');
  // Now 1002 is the newest package on the module, and the answer is still the same.
  refused = adm({"backout", "C:", "1002"});
  EXPECT_EQ(refused.out, committed_1002);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(adm({"backout", "--dry-run", "C:", "1001"}).out,
            "Package 1001 would not be backed out:\n"
            "  package 1001 is committed: the levels that stood before it are no longer kept\n");
  EXPECT_EQ(box.snapshot('C'), c_at_1002);
  // The levels that the commit deleted are not reported as missing: verify takes the mark into
  // account.
  RunResult verify = adm({"verify", "C:"});
  EXPECT_EQ(verify.status, 0) << verify.out;
}

TEST_F(CommitTest, TheNewestCommittedRefixTakesItsBackupAlong) {
  install_all();
  RunResult r = adm({"--json", "commit", "C:", "1003"});
  EXPECT_EQ(r.status, 0) << r.out;
  Json doc = Json::parse(r.out);
  EXPECT_EQ(doc, Json::parse(R"({"outcome": "done", "package": 1003, "reasons": [],
                                  "committed": [1001, 1002, 1003],
                                  "deleted": ["D:\\BACKUP\\PAK1002\\X.DLL", "D:\\BACKUP\\X.DLL"],
                                  "on_diskettes": []})"));
  EXPECT_FALSE(box.exists('D', "BACKUP/X.DLL"));
  EXPECT_TRUE(box.exists('D', "ARCHIVE/X.DLL")) << "later re-fixes take the base level from it";
  RunResult verify = adm({"verify", "C:"});
  EXPECT_EQ(verify.status, 0) << verify.out;
  // Again, or for an earlier package: the mark stays where it is, and
  // nothing is left to delete.
  for (const char* pak : {"1003", "1001"}) {
    // Naming 1001 after 1003 does not lower the mark: the output still lists all three, and no
    // deleted line follows.
    RunResult again = adm({"commit", "C:", pak});
    EXPECT_EQ(again.out, "Packages committed on C: 1001, 1002, 1003; they can no longer be backed out.\n");
    EXPECT_EQ(again.status, 0);
  }
  EXPECT_EQ(box.read_file('C', "QRB/INSTALL/LOGU001.CMT"), std::string("QCMT\xeb\x03\0\0", 8));
}

// The space check counts the level that a re-fix keeps beside the copies
// of the package; the plan says the same.
TEST_F(CommitTest, TheSpaceCheckCountsTheKeptLevel) {
  for (const char* pak : {"P1001", "P1002"}) ASSERT_TRUE(install(pak).out.ends_with("Fix successfully applied.\n"));
  // Asks the plan anew at each call, so the same question can be put with and without the backup
  // on D:.
  auto needed = [&] {
    Json plan = Json::parse(adm({"--json", "plan", "B:\\P1003", "C:", "D:"}).out);
    return plan["archive"]["needed"].get<std::uint64_t>();
  };
  std::uint64_t with_kept = needed();
  // With two packages installed, this file is the level of 1001, which installing 1003 would have
  // to keep. Moving it off the drive takes its 3100 bytes out of the sum.
  std::filesystem::rename(box.host_path('D', "BACKUP/X.DLL"), box.root() + "/aside");
  std::uint64_t without = needed();
  // Put back before the install below, which must meet the same drive that with_kept was worked
  // out for.
  std::filesystem::rename(box.root() + "/aside", box.host_path('D', "BACKUP/X.DLL"));
  EXPECT_EQ(with_kept - without, level(1001).size());

  // Exactly the needed amount is still refused, so the free space has to be larger than the sum.
  box.set_fixed_free_space('D', with_kept);
  TreeSnapshot before = box.snapshot_all();
  RunResult r = install("P1003");
  EXPECT_EQ(r.out, "Not enough space to archive on D:\n");
  EXPECT_EQ(box.snapshot_all(), before);
}

// A commit changes nothing where it cannot go ahead.
struct CommitRefusal {
  const char* name;
  // May be null, as in the first row; the test checks before it calls.
  std::function<void(FlowTest&)> stage;
  std::string pak;
  std::string reason;
};

class CommitRefusalTest : public FlowTest, public ::testing::WithParamInterface<CommitRefusal> {};

const CommitRefusal commit_refusals[] = {
    {"NotInstalled", nullptr, "1234", "package 1234 is not installed"},
    {"UnfinishedBackout",
     [](FlowTest& t) { t.box.put_file('C', "QRB/INSTALL/LOGU001.BOT", std::string("QBOT\xe9\x03\0\0", 8)); },
     "1001",
     "an interrupted back-out of package 1001 left C:\\QRB\\INSTALL\\LOGU001.BOT: finish it first "
     "with qrbadm backout C: 1001"},
    {"UnfinishedInstall",
     [](FlowTest& t) {
       // The record of 1300 is in the work copy and not in the log, so that install has not
       // finished.
       t.box.put_file('C', "QRB/INSTALL/LOGU001.BAK",
                      log_file({FlowTest::old_record("Y.DLL", "\\QRB\\DLL", 1300, "D:\\ARCHIVE\\Y.DLL")}));
     },
     "1001", "an installation on C: is unfinished: run it again first"},
    {"DamagedMark", [](FlowTest& t) { t.box.put_file('C', "QRB/INSTALL/LOGU001.CMT", "QCMT"); }, "1001",
     "C:\\QRB\\INSTALL\\LOGU001.CMT is damaged"},
};

TEST_P(CommitRefusalTest, ChangesNothing) {
  const CommitRefusal& c = GetParam();
  put_install_log({old_record("X.DLL", "\\QRB\\DLL", 1001, "D:\\ARCHIVE\\X.DLL"),
                   old_record("X.DLL", "\\QRB\\DLL", 1002, "", "D:\\BACKUP\\X.DLL")});
  // Real copies stand in \BACKUP, so a commit that deleted before it had checked everything would
  // show in the snapshot.
  box.put_file('D', "BACKUP/X.DLL", "x at 1001");
  box.put_file('D', "BACKUP/PAK1002/X.DLL", "x base");
  if (c.stage) c.stage(*this);
  TreeSnapshot before = box.snapshot_all();
  RunResult r = box.run_program("qrbadm", {"commit", "C:", c.pak});
  EXPECT_EQ(r.out, "Package " + c.pak + " is not committed; nothing was changed:\n  " + c.reason + "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(box.snapshot_all(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommitRefusalTest, ::testing::ValuesIn(commit_refusals),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace qrb_e2e

namespace qrb_e2e {
namespace {

// A level that cannot be kept (a file stands where its directory goes) is
// reported as a failed copy, and the user decides: any answer but Y ends
// the run before the backup or the module changes.
TEST_F(CommitTest, AReplacedLevelThatCannotBeKeptIsAskedAbout) {
  for (const char* pak : {"P1001", "P1002"}) ASSERT_TRUE(install(pak).out.ends_with("Fix successfully applied.\n"));
  // A plain file now has the name of the directory that would take the level of 1001, so the
  // directory can't be made.
  box.put_file('D', "BACKUP/PAK1002", "in the way");
  // The N answers the question about the failed copy; the expected output ends with that question.
  RunResult r = box.run({"B:\\P1003", "C:", "D:"}, "N\n");
  EXPECT_EQ(r.out,
            "BACKING-UP CURRENT FILE(S) to D:\n"
            "PATCHING BASE QRB 2.1 MODULE(S) ...\n"
            "Could not keep the backup D:\\BACKUP\\X.DLL as D:\\BACKUP\\PAK1002\\X.DLL.\n"
            "You will not be able to back level to this module if you continue.\n"
            "Type Y to continue, any other key to end program:\n");
  // Both files are as the install of 1002 left them. Had the backup been overwritten before the
  // question, the level of 1001 would be lost.
  EXPECT_TRUE(box.read_file('C', "QRB/DLL/X.DLL") == level(1002));
  EXPECT_TRUE(box.read_file('D', "BACKUP/X.DLL") == level(1001));
}

}  // namespace
}  // namespace qrb_e2e

namespace qrb_e2e {
namespace {

// A wrong command line is told on standard error with status 2, before any
// drive is read.
TEST(CommitCommandLineTest, WrongWordsAreAWrongCommandLine) {
  Sandbox box;
  box.add_drive('C', "fixed");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"commit", "C:", "12x"}, "qrbadm: 12x is no package number\nTry 'qrbadm --help'.\n"},
      {{"commit", "C:", "2147483648"}, "qrbadm: 2147483648 is no package number\nTry 'qrbadm --help'.\n"},
      {{"commit", "C:"}, "qrbadm: commit takes 2 arguments\nTry 'qrbadm --help'.\n"},
      {{"commit", "--dry-run", "C:", "12"}, "qrbadm: --dry-run is an option of backout alone\nTry 'qrbadm --help'.\n"},
  };
  for (const Case& c : cases) {
    RunResult r = box.run_program("qrbadm", c.args);
    EXPECT_EQ(r.err, c.err) << c.args.back();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
  }
  // The drive was empty from the start, and a wrong command line must not leave a file on it.
  EXPECT_EQ(box.list_tree('C'), std::vector<std::string>{});
}

}  // namespace
}  // namespace qrb_e2e

namespace qrb_e2e {
namespace {

// A commit deletes nothing on diskettes, which are not in the drive: it
// names the copies there that no back-out needs any more, and deletes those
// on fixed drives.
class CommitDisketteTest : public FlowTest {};

TEST_F(CommitDisketteTest, NamesTheCopiesOnDiskettes) {
  CommitDisketteTest& t = *this;
  t.box.add_drive('A', "removable");
  // X.DLL has its copies on diskettes and Y.DLL on D:, so one commit meets both kinds. Y.DLL is
  // also changed by 1003, which is not committed. The log gives D:\BACKUP\Y.DLL for 1002 and 1003
  // alike, but once 1003 was installed the level that 1002 replaced stands in PAK1002.
  t.put_install_log({FlowTest::old_record("X.DLL", "\\QRB\\DLL", 1001, "A:\\ARCHIVE\\X.DLL", "", "1001VOL"),
                     FlowTest::old_record("X.DLL", "\\QRB\\DLL", 1002, "", "A:\\BACKUP\\X.DLL", "1002VOL"),
                     FlowTest::old_record("Y.DLL", "\\QRB\\DLL", 1001, "D:\\ARCHIVE\\Y.DLL"),
                     FlowTest::old_record("Y.DLL", "\\QRB\\DLL", 1002, "", "D:\\BACKUP\\Y.DLL"),
                     FlowTest::old_record("Y.DLL", "\\QRB\\DLL", 1003, "", "D:\\BACKUP\\Y.DLL")});
  t.box.put_file('A', "BACKUP/X.DLL", "x at 1001");
  t.box.put_file('D', "BACKUP/Y.DLL", "y at 1002");
  t.box.put_file('D', "BACKUP/PAK1002/Y.DLL", "y at 1001");
  RunResult r = t.box.run_program("qrbadm", {"commit", "C:", "1002"});
  // The diskette is named by the volume in the record of 1002, so that the user can find it. The
  // archived copy on 1001VOL is not listed, nor is the one in D:\ARCHIVE.
  EXPECT_EQ(r.out, "Packages committed on C: 1001, 1002; they can no longer be backed out.\n"
                   "  deleted D:\\BACKUP\\PAK1002\\Y.DLL\n"
                   "  no longer needed: A:\\BACKUP\\X.DLL on the diskette 1002VOL\n");
  EXPECT_EQ(r.status, 0);
  // A file does stand under A: here, and the commit still leaves it alone, because it goes by the
  // kind of drive.
  EXPECT_TRUE(t.box.exists('A', "BACKUP/X.DLL"));
  EXPECT_EQ(t.box.read_file('D', "BACKUP/Y.DLL"), "y at 1002") << "the back-out of 1003 needs it";
}

}  // namespace
}  // namespace qrb_e2e
