// qrbadm backout on logs and safeguard copies laid out as the installer
// leaves them: what it restores, and every copy it refuses to trust.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "e2e/flow_fixture.h"

namespace qrb_e2e {
namespace {

// Runs the qrbadm back-out against staged drives and checks its output, exit status, the module
// and the log afterwards. The helpers write what an installer run leaves behind: log records,
// which name the archived or backed-up copy of X.DLL, and digest files, which say what such a copy
// must contain. Most scenarios are rows of one table, driven by a single parameterized test that
// stages a row, runs the back-out and compares. The tests after it need more than one run:
// repeated back-outs that keep changed bytes, and sequences that go through the real installer.
class BackoutTest : public FlowTest {
 public:
  // The digest file the installer keeps for `pak`, for X.DLL.
  void keep_digests(int pak, const std::string& base, const std::string& fixed) {
    // The module line holds two levels in a fixed order, base size and digest first, then the new
    // level's. For "x base" and "x at 1234" it reads 6, digest, 9, digest, X.DLL. The sizes come
    // from the strings themselves, so a case can't get them out of step with the digests.
    box.put_file('C', "QRB/INSTALL/PAK" + std::to_string(pak) + ".SHA",
                 "qrb-module-sha 1\npackage " + std::to_string(pak) + "\n" +
                     std::to_string(base.size()) + " " + host_sha256(base) + " " +
                     std::to_string(fixed.size()) + " " + host_sha256(fixed) + " X.DLL\n");
  }
  // A record with an archive path and no backup path: the copy it names is the base level. The
  // base size is written only where a case passes one, and the table passes 6, the length of "x
  // base".
  static LogRecord first_fix(int pak, std::uint32_t base_size = 0) {
    LogRecord r = old_record("X.DLL", "\\QRB\\DLL", pak, "D:\\ARCHIVE\\X.DLL");
    r.base_size = base_size;
    return r;
  }
  // The counterpart of first_fix: the archive path is empty and the backup path is set. The copy
  // it names holds the level of the package before it, so it is proved by that package's digests
  // and not by those of pak.
  static LogRecord refix(int pak) { return old_record("X.DLL", "\\QRB\\DLL", pak, "", "D:\\BACKUP\\X.DLL"); }
  // Options are placed before the subcommand, so {"--accept-size"} and 1234 give the words
  // --accept-size backout C: 1234.
  RunResult backout(const std::string& pak, const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = options;
    for (const std::string& word : {std::string("backout"), std::string("C:"), pak})
      args.push_back(word);
    return box.run_program(QRB_BIN_DIR "/qrbadm", args);
  }
};

struct BackoutCase {
  const char* name;
  // Runs in the test body on the fixture of that test, so each row starts from its own drives and
  // no row sees the files of another.
  std::function<void(BackoutTest&)> stage;
  std::string pak;
  int status;
  std::string out;
  std::string module_after;  // X.DLL afterwards
  // In log order, oldest first. An empty list means that the log must hold no record any more.
  std::vector<int> log_after;  // the packages of the log's records afterwards
  std::vector<std::string> options = {};  // before the subcommand
};

// This and refused_head must stay above the table: objects in one source file are initialized in
// the order they are defined, and the rows copy both while the table is built.
const std::vector<std::string> accept_size = {"--accept-size"};

const std::string refused_head = " is not backed out; nothing was changed:\n";

const BackoutCase backout_cases[] = {
    {"FirstFixByItsBaseSize",
     [](BackoutTest& t) {
       // There are no digests for 1234, so the recorded base size is all there is to compare with.
       // The archived "x base" has 6 bytes as recorded, and --accept-size lets that count.
       t.put_install_log({BackoutTest::first_fix(1234, 6)});
       t.box.put_file('C', "QRB/DLL/X.DLL", "x at 1234");
       t.box.put_file('D', "ARCHIVE/X.DLL", "x base");
     },
     "1234", 0,
     "Package 1234 backed out of C:.\n"
     "  X.DLL: C:\\QRB\\DLL\\X.DLL back from D:\\ARCHIVE\\X.DLL (base size 6)\n",
     "x base", {}, accept_size},
    {"RefixByThePreviousDigests",
     [](BackoutTest& t) {
       // The backup must hold the level of 1001, so the second digest kept for 1001 decides. No
       // digests are kept for 1234 itself, and the back-out still goes ahead without
       // --accept-size.
       t.put_install_log({BackoutTest::first_fix(1001, 6), BackoutTest::refix(1234)});
       t.keep_digests(1001, "x base", "x at 1001");
       t.box.put_file('C', "QRB/DLL/X.DLL", "x at 1234");
       t.box.put_file('D', "BACKUP/X.DLL", "x at 1001");
     },
     "1234", 0,
     "Package 1234 backed out of C:.\n"
     "  X.DLL: C:\\QRB\\DLL\\X.DLL back from D:\\BACKUP\\X.DLL (new-level digest of package 1001)\n",
     "x at 1001", {1001}},
    {"LaterPackageChangedTheModule",
     [](BackoutTest& t) {
       // Backing out 1001 would pull the base level in under two later fixes. The refusal lists
       // them newest first, 1300 before 1234, which is the order in which they have to be backed
       // out.
       t.put_install_log({BackoutTest::first_fix(1001, 6), BackoutTest::refix(1234),
                          BackoutTest::refix(1300)});
       t.box.put_file('C', "QRB/DLL/X.DLL", "x at 1300");
     },
     "1001", 1,
     "Package 1001" + refused_head +
         "  later packages changed the same modules and must be backed out first: 1300, 1234\n",
     "x at 1300", {1001, 1234, 1300}},
    {"BackupIsNotThePreviousLevel",
     [](BackoutTest& t) {
       t.put_install_log({BackoutTest::first_fix(1001, 6), BackoutTest::refix(1234)});
       t.keep_digests(1001, "x base", "x at 1001");
       t.box.put_file('C', "QRB/DLL/X.DLL", "x at 1234");
       // As long as the expected "x at 1001", 9 bytes each, so a comparison of sizes would let it
       // through and the digest alone tells them apart.
       t.box.put_file('D', "BACKUP/X.DLL", "x at 100Z");
     },
     "1234", 1,
     "Package 1234" + refused_head +
         "  X.DLL: the copy D:\\BACKUP\\X.DLL has another SHA-256, against the new-level digest "
         "of package 1001\n",
     "x at 1234", {1001, 1234}},
    {"NoDigestsOfThePreviousLevel",
     [](BackoutTest& t) {
       // The drives are those of RefixByThePreviousDigests without the digest file. The copy is in
       // fact the right one, but nothing on the drive proves it. The 6 in the record of 1001 is
       // the size of its base level and says nothing about the 9 bytes of its new level.
       t.put_install_log({BackoutTest::first_fix(1001, 6), BackoutTest::refix(1234)});
       t.box.put_file('C', "QRB/DLL/X.DLL", "x at 1234");
       t.box.put_file('D', "BACKUP/X.DLL", "x at 1001");
     },
     "1234", 1,
     "Package 1234" + refused_head +
         "  X.DLL: no digests kept for package 1001, whose level the backup copy should hold\n",
     "x at 1234", {1001, 1234}},
    {"ArchivedCopyOfAnotherSize",
     [](BackoutTest& t) {
       t.put_install_log({BackoutTest::first_fix(1234, 6)});
       t.box.put_file('C', "QRB/DLL/X.DLL", "x at 1234");
       // One byte short of the recorded 6. --accept-size relaxes the need for digests, not the
       // comparison of the size.
       t.box.put_file('D', "ARCHIVE/X.DLL", "x bas");
     },
     "1234", 1,
     "Package 1234" + refused_head +
         "  X.DLL: the copy D:\\ARCHIVE\\X.DLL has 5 bytes, not 6, against the base size 6\n",
     "x at 1234", {1234}, accept_size},
    {"ArchivedCopyMissing",
     [](BackoutTest& t) {
       // No file is put on D:, so the log names a copy that isn't there. The option is given so
       // that the run gets past the missing digests to the copy itself.
       t.put_install_log({BackoutTest::first_fix(1234, 6)});
       t.box.put_file('C', "QRB/DLL/X.DLL", "x at 1234");
     },
     "1234", 1,
     "Package 1234" + refused_head +
         "  X.DLL: the copy D:\\ARCHIVE\\X.DLL does not exist, against the base size 6\n",
     "x at 1234", {1234}, accept_size},
    {"NotInstalled",
     [](BackoutTest& t) {
       t.put_install_log({BackoutTest::first_fix(1001, 6)});
       t.box.put_file('C', "QRB/DLL/X.DLL", "x at 1001");
     },
     "1234", 1, "Package 1234" + refused_head + "  package 1234 is not installed\n", "x at 1001",
     {1001}},
    {"UnfinishedInstallation",
     [](BackoutTest& t) {
       t.put_install_log({BackoutTest::first_fix(1234, 6)});
       // The work copy holds a record of 1300 that the log lacks, which marks an install that
       // stopped before its log was replaced. A work copy whose records are all in the log is
       // treated differently, as the leftover test below shows.
       t.box.put_file('C', "QRB/INSTALL/LOGU001.BAK", log_file({BackoutTest::first_fix(1300, 6)}));
       t.box.put_file('C', "QRB/DLL/X.DLL", "x at 1234");
       t.box.put_file('D', "ARCHIVE/X.DLL", "x base");
     },
     "1234", 1,
     "Package 1234" + refused_head + "  an installation on C: is unfinished: run it again first\n",
     "x at 1234", {1234}},
    // A new level of the base size, and no digests: the size cannot tell
    // the levels apart, so nothing is taken for either.
    {"SameSizeLevelsWithoutDigests",
     [](BackoutTest& t) {
       t.put_install_log({BackoutTest::first_fix(1234, 6)});
       // "x new!" and "x base" both have 6 bytes.
       t.box.put_file('C', "QRB/DLL/X.DLL", "x new!");
       t.box.put_file('D', "ARCHIVE/X.DLL", "x base");
     },
     "1234", 1,
     "Package 1234" + refused_head +
         "  X.DLL: no digests kept for package 1234, and a size proves no level: --accept-size "
         "takes the base size 6 for it in this run\n",
     "x new!", {1234}},
    // Another system's copy of the same size on a shared archive drive.
    {"ForeignArchiveCopyOfTheSameSize",
     [](BackoutTest& t) {
       t.put_install_log({BackoutTest::first_fix(1234, 6)});
       t.box.put_file('C', "QRB/DLL/X.DLL", "x at 1234");
       t.box.put_file('D', "ARCHIVE/X.DLL", "other!");
     },
     "1234", 1,
     "Package 1234" + refused_head +
         "  X.DLL: no digests kept for package 1234, and a size proves no level: --accept-size "
         "takes the base size 6 for it in this run\n",
     "x at 1234", {1234}},
    {"ForeignArchiveCopyAgainstTheDigests",
     [](BackoutTest& t) {
       t.put_install_log({BackoutTest::first_fix(1234, 6)});
       // The foreign copy has the right size and --accept-size is given, yet the run is refused:
       // where digests are kept they decide, and the option does not weaken them.
       t.keep_digests(1234, "x base", "x at 1234");
       t.box.put_file('C', "QRB/DLL/X.DLL", "x at 1234");
       t.box.put_file('D', "ARCHIVE/X.DLL", "other!");
     },
     "1234", 1,
     "Package 1234" + refused_head +
         "  X.DLL: the copy D:\\ARCHIVE\\X.DLL has another SHA-256, against the base-level digest "
         "of package 1234\n",
     "x at 1234", {1234}, accept_size},
    {"FirstFixByItsDigests",
     [](BackoutTest& t) {
       t.put_install_log({BackoutTest::first_fix(1234, 6)});
       // Both levels are known here: the module matches the new-level digest and the archived copy
       // the base-level one, so no option is needed.
       t.keep_digests(1234, "x base", "x at 1234");
       t.box.put_file('C', "QRB/DLL/X.DLL", "x at 1234");
       t.box.put_file('D', "ARCHIVE/X.DLL", "x base");
     },
     "1234", 0,
     "Package 1234 backed out of C:.\n"
     "  X.DLL: C:\\QRB\\DLL\\X.DLL back from D:\\ARCHIVE\\X.DLL (base-level digest of package "
     "1234)\n",
     "x base", {}},
    // Bytes added after the install: neither level, and kept nowhere else.
    {"ChangedAfterTheInstall",
     [](BackoutTest& t) {
       t.put_install_log({BackoutTest::first_fix(1234, 6)});
       t.keep_digests(1234, "x base", "x at 1234");
       t.box.put_file('C', "QRB/DLL/X.DLL", "x at 1234 and more");
       // The archived copy is good, so the refusal comes from the module alone: restoring over it
       // would lose the added bytes.
       t.box.put_file('D', "ARCHIVE/X.DLL", "x base");
     },
     "1234", 1,
     "Package 1234" + refused_head +
         "  X.DLL: C:\\QRB\\DLL\\X.DLL was changed after the install: it is neither the level of "
         "package 1234 nor the level before (--keep-changed keeps its bytes and backs it out)\n",
     "x at 1234 and more", {1234}},
    {"RefixChangedAfterTheInstall",
     [](BackoutTest& t) {
       t.put_install_log({BackoutTest::first_fix(1001, 6), BackoutTest::refix(1234)});
       t.keep_digests(1001, "x base", "x at 1001");
       t.keep_digests(1234, "x base", "x at 1234");
       // One character off the level of 1234 and equally long, so the change shows in the digest
       // and not in the size. The backup of 1001 is good and would otherwise be restored.
       t.box.put_file('C', "QRB/DLL/X.DLL", "x at 1235");
       t.box.put_file('D', "BACKUP/X.DLL", "x at 1001");
     },
     "1234", 1,
     "Package 1234" + refused_head +
         "  X.DLL: C:\\QRB\\DLL\\X.DLL was changed after the install: it is neither the level of "
         "package 1234 nor the level before (--keep-changed keeps its bytes and backs it out)\n",
     "x at 1235", {1001, 1234}},
};

class BackoutCaseTest : public BackoutTest, public ::testing::WithParamInterface<BackoutCase> {};

TEST_P(BackoutCaseTest, RestoresOnlyWhatItCanProve) {
  const BackoutCase& c = GetParam();
  c.stage(*this);
  // Taken after the staging and before the run, so that it covers just what the back-out does.
  TreeSnapshot before = box.snapshot_all();
  RunResult r = backout(c.pak, c.options);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), c.module_after);
  std::vector<int> paks;
  for (const LogRecord& record : installed_log()) paks.push_back(record.pak_num);
  EXPECT_EQ(paks, c.log_after);
  // LOGU001.BOT is the mark of a back-out that was interrupted. It must be gone after a success
  // and must not appear after a refusal.
  EXPECT_FALSE(box.exists('C', "QRB/INSTALL/LOGU001.BOT"));
  // A successful back-out is meant to change the drives, so the comparison is for refusals. It
  // covers all drives, which also catches stray work files and changed safeguard copies.
  if (c.status != 0) {
    EXPECT_EQ(box.snapshot_all(), before) << "a refused back-out changed a drive";
  }
}

// The row's name becomes part of the test name, so it must be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, BackoutCaseTest, ::testing::ValuesIn(backout_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// With --keep-changed a changed module is backed out once its bytes, and
// its attributes, stand in a file of their own that the output names; a
// later back-out that keeps other bytes of the same package does not
// overwrite them.
TEST_F(BackoutTest, KeepChangedKeepsTheBytesItBacksOut) {
  // The second round stages the same package again but leaves the KEPT directory of the first in
  // place. The name 1234 is then taken, and the new bytes must go to 1234-2.
  for (int round = 1; round <= 2; ++round) {
    std::string changed = "x at 1234, changed " + std::to_string(round);
    put_install_log({first_fix(1234, 6)});
    keep_digests(1234, "x base", "x at 1234");
    // The two files carry different attribute values, "mine" and "dll", so the checks below can
    // tell whether each set travelled with its own bytes.
    box.put_file('C', "QRB/DLL/X.DLL", changed, {{"user.qrb.type", "mine"}});
    box.put_file('D', "ARCHIVE/X.DLL", "x base", {{"user.qrb.type", "dll"}});
    std::string kept = round == 1 ? "QRB/INSTALL/KEPT/1234/X.DLL" : "QRB/INSTALL/KEPT/1234-2/X.DLL";
    std::string shown = round == 1 ? "C:\\QRB\\INSTALL\\KEPT\\1234\\X.DLL"
                                   : "C:\\QRB\\INSTALL\\KEPT\\1234-2\\X.DLL";
    RunResult r = backout("1234", {"--keep-changed"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "Package 1234 backed out of C:.\n"
                     "  X.DLL: C:\\QRB\\DLL\\X.DLL back from D:\\ARCHIVE\\X.DLL (base-level digest "
                     "of package 1234); changed after the install, its bytes kept as " +
                         shown + "\n");
    EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "x base");
    EXPECT_EQ(box.read_xattrs('C', "QRB/DLL/X.DLL"), (Xattrs{{"user.qrb.type", "dll"}}));
    EXPECT_EQ(box.read_file('C', kept), changed);
    EXPECT_EQ(box.read_xattrs('C', kept), (Xattrs{{"user.qrb.type", "mine"}}));
    EXPECT_TRUE(installed_log().empty());
  }
  // Checked after both rounds, since it is the second one that could have overwritten the file.
  EXPECT_EQ(box.read_file('C', "QRB/INSTALL/KEPT/1234/X.DLL"), "x at 1234, changed 1");
}

// An installer run that ended after it replaced the log, before it deleted
// its work copy, leaves a LOGU001.BAK of records the log holds. The
// back-out takes it away with the package: an unrelated install afterwards
// must not bring the package's records back.
TEST_F(BackoutTest, LeftoverWorkCopyDoesNotBringThePackageBack) {
  add_module({"X.DLL", "\\QRB\\DLL", false, "x base", "x at 1234"});
  // A package with its own digests, base level first: 6 bytes for "x base" and 9 for "x at 1234".
  // With them the back-out below needs no --accept-size.
  box.put_file('B', "MODULE.SHA",
               "qrb-module-sha 1\npackage 1234\n6 " + host_sha256("x base") + " 9 " +
                   host_sha256("x at 1234") + " X.DLL\n");
  RunResult first = install();
  ASSERT_TRUE(first.out.ends_with("Fix successfully applied.\n")) << first.out;
  // A byte-for-byte copy of the finished log, so it holds no record that the log lacks and must
  // not be taken for an unfinished install.
  box.put_file('C', "QRB/INSTALL/LOGU001.BAK", box.read_file('C', "QRB/INSTALL/LOGU001.QRB"));

  RunResult r = backout("1234");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(box.exists('C', "QRB/INSTALL/LOGU001.BAK"));
  EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "x base");

  // The next package must hold Y.DLL alone. The module list is emptied, and the digest file goes
  // because it belongs to package 1234 and names X.DLL.
  manifest.entries.clear();
  manifest.level_sizes.clear();
  std::filesystem::remove(box.host_path('B', "MODULE.SHA"));
  add_module({"Y.DLL", "\\QRB\\DLL", false, "y base", "y at 1300"}, 1300);
  RunResult other = install();
  ASSERT_TRUE(other.out.ends_with("Fix successfully applied.\n")) << other.out;
  std::vector<int> paks;
  for (const LogRecord& record : installed_log()) paks.push_back(record.pak_num);
  // Had the work copy survived, the record of 1234 could have returned here beside 1300.
  EXPECT_EQ(paks, std::vector<int>{1300});
  RunResult status = box.run_program(QRB_BIN_DIR "/qrbadm", {"status", "C:"});
  EXPECT_EQ(status.out.find("Package 1234"), std::string::npos) << status.out;
  EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "x base");
}

// An install, its back-out and the install again, through the real
// installer: the module's attributes come back with its base level, and
// the package is not refused as installed.
TEST_F(BackoutTest, FirstFixBackedOutInstallsAgain) {
  add_module({"X.DLL", "\\QRB\\DLL", false, "x base", "x at 1234"});
  box.put_file('C', "QRB/DLL/X.DLL", "x base", {{"user.qrb.type", "dll"}});
  box.put_file('B', "X.DLL", "x at 1234", {{"user.qrb.type", "new"}});
  RunResult first = install();
  ASSERT_TRUE(first.out.ends_with("Fix successfully applied.\n")) << first.out;
  // Makes sure that the install did change the attribute; otherwise finding "dll" after the
  // back-out would prove nothing.
  ASSERT_EQ(box.read_xattrs('C', "QRB/DLL/X.DLL").at("user.qrb.type"), "new");

  RunResult r = backout("1234", {"--accept-size"});  // the package brings no digests
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "x base");
  EXPECT_EQ(box.read_xattrs('C', "QRB/DLL/X.DLL"), (Xattrs{{"user.qrb.type", "dll"}}));
  EXPECT_TRUE(installed_log().empty());

  // The record of 1234 has left the log, so the same package on B: counts as new.
  RunResult again = install();
  EXPECT_TRUE(again.out.ends_with("Fix successfully applied.\n")) << again.out;
  EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "x at 1234");
}

}  // namespace
}  // namespace qrb_e2e
