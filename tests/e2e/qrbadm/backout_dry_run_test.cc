// qrbadm backout --dry-run: the back-out's own judgement with nothing
// changed. Every case holds the dry run against the back-out that follows
// it on the same tree: a ready dry run is a back-out that is done, with
// each module from the copy the dry run named; a refused one is a back-out
// refused with the same reasons.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "e2e/flow_fixture.h"

namespace qrb_e2e {
namespace {

using Json = nlohmann::json;

// Runs qrbadm on staged drive trees and compares what a dry run reports with what the real
// back-out does next. Each row of a case table stages one tree, and one parameterised test takes
// it through a plain dry run, a JSON dry run and then the real back-out, which has to come last
// because it may change the drives. Snapshots of the drives, equal before and after, show that a
// run left them alone. A second fixture adds an archive copy on a diskette, to check prompts,
// refusal without a console and copies staged earlier. The fixture's helpers write the files that
// steer qrbadm's judgement: log records, digest files, the work file and the install lock.
class DryRunTest : public FlowTest {
 public:
  // Undoes what the helpers did before the base fixture takes over: the directory must accept
  // changes again by the time FlowTest::TearDown runs.
  void TearDown() override {
    // Closing the descriptor also drops the flock, as nothing else refers to the same open file.
    // The value -1 means that the test took no lock.
    if (lock_fd_ >= 0) close(lock_fd_);
    if (install_dir_immutable) box.set_immutable('C', "QRB/INSTALL", false);
    FlowTest::TearDown();
  }
  // C:\QRB\INSTALL takes no new file, as on a drive mounted read-only.
  void make_install_dir_immutable() {
    box.set_immutable('C', "QRB/INSTALL", true);
    // Tells TearDown to clear the flag again; tests that never set it skip that call.
    install_dir_immutable = true;
  }
  bool install_dir_immutable = false;
  // Holds C:\QRB\INSTALL as a running installation holds it.
  void hold_install_lock() {
    // A read-only descriptor of the directory is enough for flock. O_CLOEXEC keeps it out of
    // programs started by exec, so a qrbadm that opens the directory itself meets the lock as a
    // stranger would.
    lock_fd_ = open(box.host_path('C', "QRB/INSTALL").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failed ASSERT leaves this helper alone and marks the test as failed; the caller's next
    // statement still runs.
    ASSERT_GE(lock_fd_, 0);
    // LOCK_NB makes a lock that is already taken fail here at once instead of hanging the test.
    ASSERT_EQ(flock(lock_fd_, LOCK_EX | LOCK_NB), 0);
  }
  // Writes the digest file of one package: two header lines, then size and SHA-256 of the base
  // level, the same for the fixed level, and the module name. With "x base" and "x at 1234" the
  // last line has the sizes 6 and 9. The argument order matters: base comes first, and the cases
  // expect it to be cited as the base level and the second as the new level.
  void keep_digests(int pak, const std::string& base, const std::string& fixed) {
    box.put_file('C', "QRB/INSTALL/PAK" + std::to_string(pak) + ".SHA",
                 "qrb-module-sha 1\npackage " + std::to_string(pak) + "\n" +
                     std::to_string(base.size()) + " " + host_sha256(base) + " " +
                     std::to_string(fixed.size()) + " " + host_sha256(fixed) + " X.DLL\n");
  }
  // A record whose level before is the archived base copy on D:. Without a digest file the
  // recorded size is the sole measure of that copy; the cases pass 6, the length of "x base".
  static LogRecord first_fix(int pak, std::uint32_t base_size) {
    LogRecord r = old_record("X.DLL", "\\QRB\\DLL", pak, "D:\\ARCHIVE\\X.DLL");
    r.base_size = base_size;
    return r;
  }
  // A record with a backup copy and no archive path or base size set. The level before is that of
  // an earlier package, so the proof has to come from that package's digests.
  static LogRecord refix(int pak) {
    return old_record("X.DLL", "\\QRB\\DLL", pak, "", "D:\\BACKUP\\X.DLL");
  }
  // Leaves the mark of an interrupted back-out: the four letters and then the package number in
  // four bytes, lowest first. Package 1234 is 0x04D2, so the bytes after QBOT are D2 04 00 00.
  void put_work_file(int pak) {
    std::string bytes = "QBOT";
    // The shifts 0, 8, 16 and 24 give four bytes whatever the size of the number, so the file is 8
    // bytes long.
    for (int shift = 0; shift < 32; shift += 8)
      bytes += static_cast<char>((static_cast<unsigned>(pak) >> shift) & 0xff);
    box.put_file('C', "QRB/INSTALL/LOGU001.BOT", bytes);
  }
  // Runs the built program and returns its status and both output streams. Tests that expect a
  // prompt pass a newline as input, which stands for the Enter key.
  RunResult qrbadm(const std::vector<std::string>& args, const std::string& input = "") {
    return box.run_program(QRB_BIN_DIR "/qrbadm", args, input);
  }

 private:
  int lock_fd_ = -1;
};

// One staged tree with the verdict expected of it. Rows are filled by position, so a row that
// gives its own options must also spell out module_after, even where that is the default.
struct DryRunCase {
  // Becomes part of the test's name, so it must be unique and made of letters and digits. The test
  // body also compares it to pick out the case with the lock.
  const char* name;
  // Gets the fixture of the running test as its argument, because the table is built before any
  // fixture exists.
  std::function<void(DryRunTest&)> stage;
  std::string pak;
  int status;       // of the dry run: 0 ready, 1 refused
  std::string out;  // its plain output
  // Looked at only when status is 0. It differs from the default for a re-fix, where the level
  // before is an earlier fix and not the base.
  std::string module_after = "x base";  // X.DLL after the back-out that follows a ready one
  // Before the subcommand, in all three runs. The cases of logs without
  // digests take their base sizes.
  std::vector<std::string> options = {"--accept-size"};
};

// Must stay above the table: both are initialised at run time, in the order they are defined.
// Being a std::string, it also lets the rows join literals with +.
const std::string would_not = " would not be backed out:\n";

// The bytes of X.DLL name its level: "x base" is the base and "x at 1234" the level of package
// 1234. Expected texts are compared whole, so a change of wording in qrbadm shows up here.
const DryRunCase dry_run_cases[] = {
    {"FirstFixFromTheArchive",
     [](DryRunTest& t) {
       // No digest file is staged, so --accept-size lets the size stand as proof: the archived "x
       // base" has the 6 bytes that the record gives.
       t.put_install_log({DryRunTest::first_fix(1234, 6)});
       t.box.put_file('C', "QRB/DLL/X.DLL", "x at 1234");
       t.box.put_file('D', "ARCHIVE/X.DLL", "x base");
     },
     "1234", 0,
     "Package 1234 would be backed out of C:.\n"
     "  X.DLL: C:\\QRB\\DLL\\X.DLL back from D:\\ARCHIVE\\X.DLL (base size 6)\n"},
    {"RefixFromTheBackup",
     [](DryRunTest& t) {
       t.put_install_log({DryRunTest::first_fix(1001, 6), DryRunTest::refix(1234)});
       // The digests are those of package 1001, not of the package backed out: the backup should
       // hold the level that 1001 installed, so its new-level digest is the one to match.
       t.keep_digests(1001, "x base", "x at 1001");
       t.box.put_file('C', "QRB/DLL/X.DLL", "x at 1234");
       t.box.put_file('D', "BACKUP/X.DLL", "x at 1001");
     },
     "1234", 0,
     "Package 1234 would be backed out of C:.\n"
     "  X.DLL: C:\\QRB\\DLL\\X.DLL back from D:\\BACKUP\\X.DLL (new-level digest of package "
     "1001)\n",
     "x at 1001"},
    {"InterruptedWithTheModuleBackAlready",
     [](DryRunTest& t) {
       t.put_install_log({DryRunTest::first_fix(1234, 6)});
       t.put_work_file(1234);
       // The module has its base bytes again and no archived copy is staged, so this is ready only
       // if qrbadm sees that the copy is no longer needed.
       t.box.put_file('C', "QRB/DLL/X.DLL", "x base");
     },
     "1234", 0,
     "Package 1234 would be backed out of C:.\n"
     "It finishes the interrupted back-out of package 1234.\n"
     "  X.DLL: C:\\QRB\\DLL\\X.DLL holds the level before already (base size 6)\n"},
    {"InterruptedAfterTheLogWasReplaced",
     [](DryRunTest& t) {
       // The log has no record of the package any more, and the work file alone tells that its
       // back-out is not finished. Hence no module line is expected, yet the run is ready and not
       // refused as "not installed".
       t.put_install_log({});
       t.put_work_file(1234);
       t.keep_digests(1234, "x base", "x at 1234");
       t.box.put_file('C', "QRB/DLL/X.DLL", "x base");
     },
     "1234", 0,
     "Package 1234 would be backed out of C:.\n"
     "It finishes the interrupted back-out of package 1234.\n"},
    {"NotInstalled",
     [](DryRunTest& t) {
       t.put_install_log({DryRunTest::first_fix(1001, 6)});
       t.box.put_file('C', "QRB/DLL/X.DLL", "x at 1001");
       t.box.put_file('D', "ARCHIVE/X.DLL", "x base");
     },
     "1234", 1, "Package 1234" + would_not + "  package 1234 is not installed\n"},
    {"LaterPackagesChangedTheModule",
     [](DryRunTest& t) {
       // The refusal lists the later packages newest first, 1300 before 1234, which is the order
       // in which they have to be backed out.
       t.put_install_log({DryRunTest::first_fix(1001, 6), DryRunTest::refix(1234),
                          DryRunTest::refix(1300)});
       t.box.put_file('C', "QRB/DLL/X.DLL", "x at 1300");
       t.box.put_file('D', "ARCHIVE/X.DLL", "x base");
     },
     "1001", 1,
     "Package 1001" + would_not +
         "  later packages changed the same modules and must be backed out first: 1300, 1234\n"},
    {"ArchivedCopyMissing",
     [](DryRunTest& t) {
       // The copy named by the record is left out on purpose; nothing is put on D:.
       t.put_install_log({DryRunTest::first_fix(1234, 6)});
       t.box.put_file('C', "QRB/DLL/X.DLL", "x at 1234");
     },
     "1234", 1,
     "Package 1234" + would_not +
         "  X.DLL: the copy D:\\ARCHIVE\\X.DLL does not exist, against the base size 6\n"},
    {"BackupIsAnotherLevel",
     [](DryRunTest& t) {
       t.put_install_log({DryRunTest::first_fix(1001, 6), DryRunTest::refix(1234)});
       t.keep_digests(1001, "x base", "x at 1001");
       t.box.put_file('C', "QRB/DLL/X.DLL", "x at 1234");
       // Has the same 9 bytes in length as "x at 1001", so a comparison of sizes would pass it and
       // the digest alone tells the two apart.
       t.box.put_file('D', "BACKUP/X.DLL", "x at 100Z");
     },
     "1234", 1,
     "Package 1234" + would_not +
         "  X.DLL: the copy D:\\BACKUP\\X.DLL has another SHA-256, against the new-level digest "
         "of package 1001\n"},
    {"NoDigestsOfTheLevelBefore",
     [](DryRunTest& t) {
       // Same tree as RefixFromTheBackup but for the digest file. The row keeps the default
       // --accept-size, which does not help: a re-fix record has no base size to take instead.
       t.put_install_log({DryRunTest::first_fix(1001, 6), DryRunTest::refix(1234)});
       t.box.put_file('C', "QRB/DLL/X.DLL", "x at 1234");
       t.box.put_file('D', "BACKUP/X.DLL", "x at 1001");
     },
     "1234", 1,
     "Package 1234" + would_not +
         "  X.DLL: no digests kept for package 1001, whose level the backup copy should hold\n"},
    {"UnfinishedInstallation",
     [](DryRunTest& t) {
       t.put_install_log({DryRunTest::first_fix(1234, 6)});
       // The rest of the tree is that of FirstFixFromTheArchive, which is ready, so this file
       // beside the log is what causes the refusal.
       t.box.put_file('C', "QRB/INSTALL/LOGU001.BAK", log_file({DryRunTest::first_fix(1300, 6)}));
       t.box.put_file('C', "QRB/DLL/X.DLL", "x at 1234");
       t.box.put_file('D', "ARCHIVE/X.DLL", "x base");
     },
     "1234", 1,
     "Package 1234" + would_not + "  an installation on C: is unfinished: run it again first\n"},
    {"ChangeNoteLeft",
     [](DryRunTest& t) {
       t.put_install_log({DryRunTest::first_fix(1234, 6)});
       // With 'A' as the last argument the note is expected to count as damaged; the next case
       // writes the same note with 'F', and there its package and module are read from it.
       t.box.put_file('C', "QRB/INSTALL/LOGU001.CHG", change_note_file(1300, "Y.DLL", 'A'));
       t.box.put_file('C', "QRB/DLL/X.DLL", "x at 1234");
       t.box.put_file('D', "ARCHIVE/X.DLL", "x base");
     },
     "1234", 1,
     "Package 1234" + would_not +
         "  the change note C:\\QRB\\INSTALL\\LOGU001.CHG is damaged: nothing tells which module "
         "an installation was changing; check the modules of that installation, then delete the "
         "note\n"},
    {"ChangeNoteOfAnotherPackage",
     [](DryRunTest& t) {
       t.put_install_log({DryRunTest::first_fix(1234, 6)});
       // Neither digests nor --accept-size are given, yet the note is the one reason expected: the
       // missing proof for X.DLL is not listed beside it.
       t.box.put_file('C', "QRB/INSTALL/LOGU001.CHG", change_note_file(1300, "Y.DLL", 'F'));
       t.box.put_file('C', "QRB/DLL/X.DLL", "x at 1234");
       t.box.put_file('D', "ARCHIVE/X.DLL", "x base");
     },
     "1234", 1,
     "Package 1234" + would_not +
         "  an interrupted installation of package 1300 was changing Y.DLL: install package 1300 "
         "again first\n", "x base", {}},
    // The note of a package whose run the log records: its change is
    // recorded, and the back-out deletes the note as the installer would.
    {"ChangeNoteOfAnInstalledPackage",
     [](DryRunTest& t) {
       t.put_install_log({DryRunTest::first_fix(1234, 6)});
       t.keep_digests(1234, "x base", "x at 1234");
       // The note names the package being backed out, which the log records as installed. That
       // makes it a leftover and no obstacle, in contrast to the note of package 1300 above.
       t.box.put_file('C', "QRB/INSTALL/LOGU001.CHG", change_note_file(1234, "X.DLL", 'F'));
       t.box.put_file('C', "QRB/DLL/X.DLL", "x at 1234");
       t.box.put_file('D', "ARCHIVE/X.DLL", "x base");
     },
     "1234", 0,
     "Package 1234 would be backed out of C:.\n"
     "  X.DLL: C:\\QRB\\DLL\\X.DLL back from D:\\ARCHIVE\\X.DLL (base-level digest of package "
     "1234)\n"
     "It would delete the change note C:\\QRB\\INSTALL\\LOGU001.CHG, whose change the log "
     "records.\n", "x base", {}},
    {"ChangeNoteDamaged",
     [](DryRunTest& t) {
       t.put_install_log({DryRunTest::first_fix(1234, 6)});
       t.keep_digests(1234, "x base", "x at 1234");
       // Four letters with nothing after them, so no package can be read from the note. The
       // refusal stands although the log, digests and copy are all in order.
       t.box.put_file('C', "QRB/INSTALL/LOGU001.CHG", "QCHG");
       t.box.put_file('C', "QRB/DLL/X.DLL", "x at 1234");
       t.box.put_file('D', "ARCHIVE/X.DLL", "x base");
     },
     "1234", 1,
     "Package 1234" + would_not +
         "  the change note C:\\QRB\\INSTALL\\LOGU001.CHG is damaged: nothing tells which module "
         "an installation was changing; check the modules of that installation, then delete the "
         "note\n", "x base", {}},
    // The module's directory went after the install: nothing can be put
    // back there, and the back-out must not stop half way on it.
    {"ModuleDirectoryRemoved",
     [](DryRunTest& t) {
       // Nothing is written below QRB/DLL, so that directory does not exist. Digests and copy are
       // good, which leaves the directory as the one reason.
       t.put_install_log({DryRunTest::first_fix(1234, 6)});
       t.keep_digests(1234, "x base", "x at 1234");
       t.box.put_file('D', "ARCHIVE/X.DLL", "x base");
     },
     "1234", 1,
     "Package 1234" + would_not +
         "  X.DLL: the directory C:\\QRB\\DLL does not exist: make it again and run the same "
         "command\n", "x base", {}},
    // Its directory made again, the module itself gone: it comes back.
    {"ModuleRemoved",
     [](DryRunTest& t) {
       t.put_install_log({DryRunTest::first_fix(1234, 6)});
       t.keep_digests(1234, "x base", "x at 1234");
       // An empty directory is the whole difference from the case before. A missing module is not
       // treated as changed after the install, so --keep-changed is not needed.
       t.box.make_dir('C', "QRB/DLL");
       t.box.put_file('D', "ARCHIVE/X.DLL", "x base");
     },
     "1234", 0,
     "Package 1234 would be backed out of C:.\n"
     "  X.DLL: C:\\QRB\\DLL\\X.DLL back from D:\\ARCHIVE\\X.DLL (base-level digest of package "
     "1234)\n", "x base", {}},
    {"TargetTakesNoFile",
     [](DryRunTest& t) {
       t.put_install_log({DryRunTest::first_fix(1234, 6)});
       t.keep_digests(1234, "x base", "x at 1234");
       t.box.put_file('C', "QRB/DLL/X.DLL", "x at 1234");
       t.box.put_file('D', "ARCHIVE/X.DLL", "x base");
       // Has to be the last step, since the log and the digest file staged above go into this same
       // directory. The dry run must foresee the failed write without leaving a trial file behind.
       t.make_install_dir_immutable();
     },
     "1234", 1,
     "Package 1234" + would_not + "  C:\\QRB\\INSTALL\\LOGU001.BOT cannot be written (error 5, access is denied)\n", "x base", {}},
    {"AnotherBackoutUnfinished",
     [](DryRunTest& t) {
       t.put_install_log({DryRunTest::first_fix(1001, 6), DryRunTest::first_fix(1234, 6)});
       // The work file names 1001 while the command asks for 1234, so the unfinished back-out
       // takes precedence.
       t.put_work_file(1001);
       t.box.put_file('C', "QRB/DLL/X.DLL", "x at 1234");
       t.box.put_file('D', "ARCHIVE/X.DLL", "x base");
     },
     "1234", 1,
     "Package 1234" + would_not +
         "  an interrupted back-out of package 1001 must be finished first: qrbadm backout C: "
         "1001\n"},
    {"AnotherInstallationRuns",
     [](DryRunTest& t) {
       t.put_install_log({DryRunTest::first_fix(1234, 6)});
       t.box.put_file('C', "QRB/DLL/X.DLL", "x at 1234");
       t.box.put_file('D', "ARCHIVE/X.DLL", "x base");
       // The lock stays held through all three runs and is dropped in TearDown, so the real
       // back-out meets it as well.
       t.hold_install_lock();
     },
     "1234", 1, "Package 1234" + would_not + "  another installation is running on C:\n"},
    {"SameSizeLevelsWithoutDigests",
     [](DryRunTest& t) {
       t.put_install_log({DryRunTest::first_fix(1234, 6)});
       // "x new!" and "x base" are both 6 bytes long, so a size cannot tell the fixed level from
       // the base. The row passes no options, and without --accept-size the back-out is refused.
       t.box.put_file('C', "QRB/DLL/X.DLL", "x new!");
       t.box.put_file('D', "ARCHIVE/X.DLL", "x base");
     },
     "1234", 1,
     "Package 1234" + would_not +
         "  X.DLL: no digests kept for package 1234, and a size proves no level: --accept-size "
         "takes the base size 6 for it in this run\n",
     "x base", {}},
    {"ChangedAfterTheInstall",
     [](DryRunTest& t) {
       t.put_install_log({DryRunTest::first_fix(1234, 6)});
       t.keep_digests(1234, "x base", "x at 1234");
       // Matches neither digest kept for package 1234, neither "x base" nor "x at 1234", so
       // putting the base back would lose bytes that no copy holds.
       t.box.put_file('C', "QRB/DLL/X.DLL", "x at 1234 and more");
       t.box.put_file('D', "ARCHIVE/X.DLL", "x base");
     },
     "1234", 1,
     "Package 1234" + would_not +
         "  X.DLL: C:\\QRB\\DLL\\X.DLL was changed after the install: it is neither the level of "
         "package 1234 nor the level before (--keep-changed keeps its bytes and backs it out)\n",
     "x base", {}},
    {"ChangedAfterTheInstallKept",
     [](DryRunTest& t) {
       t.put_install_log({DryRunTest::first_fix(1234, 6)});
       t.keep_digests(1234, "x base", "x at 1234");
       // The same tree as the case before; the option alone turns the refusal into a ready run
       // that first keeps the changed bytes under the package's number.
       t.box.put_file('C', "QRB/DLL/X.DLL", "x at 1234 and more");
       t.box.put_file('D', "ARCHIVE/X.DLL", "x base");
     },
     "1234", 0,
     "Package 1234 would be backed out of C:.\n"
     "  X.DLL: C:\\QRB\\DLL\\X.DLL back from D:\\ARCHIVE\\X.DLL (base-level digest of package "
     "1234); changed after the install, its bytes would be kept as "
     "C:\\QRB\\INSTALL\\KEPT\\1234\\X.DLL\n",
     "x base", {"--keep-changed"}},
};

class DryRunCaseTest : public DryRunTest, public ::testing::WithParamInterface<DryRunCase> {};

// Takes one row through the three runs. Text is checked against the table in the plain run; the
// real run is checked against the JSON of the dry run, so the two verdicts cannot drift apart
// unnoticed.
TEST_P(DryRunCaseTest, SaysWhatTheBackoutThenDoes) {
  const DryRunCase& c = GetParam();
  c.stage(*this);
  // Taken after staging and before the first run, and used as the yardstick for the runs that must
  // change nothing.
  TreeSnapshot before = box.snapshot_all();

  // Puts the row's options in front of the subcommand. The arguments are taken by value, so the
  // caller's list is left as it was.
  auto with_options = [&](std::vector<std::string> args) {
    args.insert(args.begin(), c.options.begin(), c.options.end());
    return args;
  };
  // Here --dry-run follows the subcommand and in the JSON run it precedes it, so both places are
  // exercised.
  RunResult plain = qrbadm(with_options({"backout", "--dry-run", "C:", c.pak}));
  EXPECT_EQ(plain.out, c.out);
  EXPECT_EQ(plain.status, c.status) << plain.err;
  // Only a lock that this test holds has a holder to name: this process.
  if (std::string(c.name) == "AnotherInstallationRuns")
    EXPECT_TRUE(plain.err.starts_with("qrbadm: C:\\QRB\\INSTALL (" + box.host_path('C', "QRB/INSTALL") +
                                      ") is held by e2e_qrbadm, process " +
                                      std::to_string(getpid()) + ", running since "))
        << plain.err;
  else
    EXPECT_EQ(plain.err, "");
  // Checked before the next run starts, so that a change is blamed on the right one.
  EXPECT_EQ(box.snapshot_all(), before) << "the dry run changed a drive";

  RunResult json = qrbadm(with_options({"--dry-run", "--json", "backout", "C:", c.pak}));
  EXPECT_EQ(json.status, c.status);
  EXPECT_EQ(box.snapshot_all(), before) << "the dry run changed a drive";
  // Output that is not valid JSON makes parse throw, which fails the test here.
  Json preview = Json::parse(json.out);
  EXPECT_EQ(preview["outcome"], c.status == 0 ? "ready" : "refused");
  EXPECT_EQ(preview["dry_run"], true);
  // The copies in the table lie on C: and D:, so no row may ask for a diskette.
  EXPECT_EQ(preview["diskettes"], Json::array());

  // The same arguments without --dry-run. The tree is still as staged, which is what makes the two
  // documents comparable.
  RunResult real = qrbadm(with_options({"--json", "backout", "C:", c.pak}));
  Json done = Json::parse(real.out);
  EXPECT_EQ(done["outcome"], c.status == 0 ? "done" : "refused") << real.out;
  EXPECT_EQ(real.status, c.status);
  EXPECT_EQ(done["reasons"], preview["reasons"]);
  EXPECT_EQ(done["later"], preview["later"]);
  EXPECT_EQ(done["resumed"], preview["resumed"]);
  EXPECT_EQ(done["stale_note"], preview["stale_note"]);
  // An ASSERT and not an EXPECT: the loop below indexes both lists by the same number and needs
  // them equally long.
  ASSERT_EQ(done["modules"].size(), preview["modules"].size());
  for (std::size_t i = 0; i < done["modules"].size(); ++i)
    for (const char* key : {"module", "path", "flow", "source", "proof", "already", "kept"})
      EXPECT_EQ(done["modules"][i][key], preview["modules"][i][key]) << key;
  // A ready verdict is proved by the module's bytes, not just by the reported outcome.
  if (c.status == 0) {
    EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), c.module_after) << "not the level before";
    // A work file left behind would make the next run take this back-out for an interrupted one.
    EXPECT_FALSE(box.exists('C', "QRB/INSTALL/LOGU001.BOT"));
    EXPECT_FALSE(box.exists('C', "QRB/INSTALL/LOGU001.CHG"));
  } else {
    // A refusal has to come before the first write, so the real run must leave the tree as staged
    // too.
    EXPECT_EQ(box.snapshot_all(), before) << "the refused back-out changed a drive";
  }
}

// Without the name function gtest would number the cases; the row's name makes a failure readable.
INSTANTIATE_TEST_SUITE_P(Cases, DryRunCaseTest, ::testing::ValuesIn(dry_run_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Usage errors end with status 2, apart from the 1 of a refused back-out. The option is tried
// before the subcommand, after it and at the end, so its place must not matter.
TEST_F(DryRunTest, OnlyBackoutTakesIt) {
  put_install_log({first_fix(1234, 6)});
  TreeSnapshot before = box.snapshot_all();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--dry-run", "status", "C:"},
        std::vector<std::string>{"verify", "C:", "--dry-run"},
        std::vector<std::string>{"plan", "--dry-run", "B:", "C:", "D:"},
        std::vector<std::string>{"--json", "install", "B:", "C:", "D:", "--dry-run"}}) {
    RunResult r = qrbadm(args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "qrbadm: --dry-run is an option of backout alone\nTry 'qrbadm --help'.\n");
  }
  // The option is allowed here but the number is not: "12x" must not be read as 12.
  RunResult wrong = qrbadm({"backout", "--dry-run", "C:", "12x"});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_EQ(wrong.err, "qrbadm: 12x is no package number\nTry 'qrbadm --help'.\n");
  // One comparison covers the five rejected commands above.
  EXPECT_EQ(box.snapshot_all(), before);
}

// A first fix archived on a diskette: the dry run names the diskette and
// the drive, and asks for nothing; the back-out then asks for exactly
// that diskette.
class DisketteDryRunTest : public DryRunTest {
 public:
  // Stages package 1001 with two modules, X.DLL archived on the diskette and Y.DLL on D:, so that
  // one back-out mixes both kinds of source. No digests are kept; the tests pass --accept-size and
  // rely on the size 6.
  void SetUp() override {
    DryRunTest::SetUp();
    set_volume_label(box.add_medium("vol1001"), "1001VOL");
    // The drive gets its diskette before the archive copy is written to A:, so the copy goes onto
    // vol1001 and leaves and returns with it.
    box.make_swappable('A', "vol1001");
    box.set_drive_options('A', "removable capacity=1474560");
    // The label in the record equals the one set on the medium. The dry run can name the diskette
    // from the log, even with the drive empty.
    LogRecord r = old_record("X.DLL", "\\QRB\\DLL", 1001, "A:\\ARCHIVE\\X.DLL", "", "1001VOL");
    r.base_size = 6;
    LogRecord y = old_record("Y.DLL", "\\QRB\\DLL", 1001, "D:\\ARCHIVE\\Y.DLL");
    y.base_size = 6;
    put_install_log({r, y});
    box.put_file('C', "QRB/DLL/X.DLL", "x at 1001");
    box.put_file('C', "QRB/DLL/Y.DLL", "y at 1001");
    box.put_file('D', "ARCHIVE/Y.DLL", "y base");
    box.put_file('A', "ARCHIVE/X.DLL", "x base");
  }
};

// The whole expected output, with the diskette named twice: beside the module that needs it and in
// the closing line on what would be asked.
const std::string diskette_ready =
    "Package 1001 would be backed out of C:.\n"
    "  X.DLL: C:\\QRB\\DLL\\X.DLL back from A:\\ARCHIVE\\X.DLL on the diskette 1001VOL (base size "
    "6)\n"
    "  Y.DLL: C:\\QRB\\DLL\\Y.DLL back from D:\\ARCHIVE\\Y.DLL (base size 6)\n"
    "It would ask for the diskette 1001VOL in drive A:.\n";
const std::string diskette_prompt =
    "Insert the diskette labelled 1001VOL in drive A: and press Enter\n";

TEST_F(DisketteDryRunTest, ListsTheDisketteAndAsksForNothing) {
  box.eject('A');  // what is in the drive now does not matter yet
  TreeSnapshot before = box.snapshot_all();
  // Run on a terminal, where a prompt is possible: one that was wrongly shown would appear in the
  // transcript or keep the program from ending.
  auto pty = box.start_pty({"--accept-size", "backout", "--dry-run", "C:", "1001"}, "qrbadm");
  EXPECT_EQ(pty->wait_exit(), 0) << "the dry run waited for input";
  EXPECT_EQ(pty->transcript(), diskette_ready);
  EXPECT_EQ(box.snapshot_all(), before);

  // The newline would answer a question, so a wrong prompt does not hang the test but shows up on
  // standard error.
  RunResult json = qrbadm({"--accept-size", "--json", "backout", "C:", "1001", "--dry-run"}, "\n");
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.err, "") << "a question went to standard error";
  Json doc = Json::parse(json.out);
  EXPECT_EQ(doc["outcome"], "ready");
  // One entry for the one diskette; Y.DLL comes from D: and adds none.
  EXPECT_EQ(doc["diskettes"], Json::parse(R"([{"volume": "1001VOL", "drive": "A:", "at_most": 1}])"));
  EXPECT_EQ(doc["modules"][0]["diskette"], "1001VOL");
  EXPECT_EQ(doc["modules"][1]["diskette"], "");
  EXPECT_EQ(box.snapshot_all(), before);

  // Has to happen before the real run, which reads the copy from the drive once the newline has
  // answered the prompt.
  box.insert('A', "vol1001");
  RunResult real = qrbadm({"--accept-size", "backout", "C:", "1001"}, "\n");
  EXPECT_EQ(real.status, 0) << real.out;
  EXPECT_EQ(real.out, diskette_prompt +
                          "Package 1001 backed out of C:.\n"
                          "  X.DLL: C:\\QRB\\DLL\\X.DLL back from A:\\ARCHIVE\\X.DLL (base size 6)\n"
                          "  Y.DLL: C:\\QRB\\DLL\\Y.DLL back from D:\\ARCHIVE\\Y.DLL (base size 6)\n");
  EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "x base");
  EXPECT_EQ(box.read_file('C', "QRB/DLL/Y.DLL"), "y base");
}

// Without a console the back-out refuses a needed diskette before asking,
// and so does its dry run, with the same reasons and the same line on
// standard error.
TEST_F(DisketteDryRunTest, NonInteractiveIsRefusedAsTheBackoutIs) {
  // The diskette is in the drive from SetUp on, and the refusal is expected all the same: it rests
  // on the copy being recorded on a diskette, not on what the drive holds. Y.DLL, on D:, gives no
  // reason of its own.
  TreeSnapshot before = box.snapshot_all();
  const std::string err =
      "qrbadm: the back-out needs the diskette 1001VOL in A:, and --non-interactive asks for none\n";
  RunResult plain = qrbadm({"--accept-size", "--non-interactive", "--dry-run", "backout", "C:", "1001"});
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.out,
            "Package 1001 would not be backed out:\n"
            "  X.DLL: the copy A:\\ARCHIVE\\X.DLL is on the diskette 1001VOL, which is not asked "
            "for without a console\n");
  EXPECT_EQ(plain.err, err);
  RunResult preview = qrbadm({"--accept-size", "--json", "--non-interactive", "--dry-run", "backout", "C:", "1001"});
  // Needs no input, because the refusal comes before any question.
  RunResult real = qrbadm({"--accept-size", "--json", "--non-interactive", "backout", "C:", "1001"});
  EXPECT_EQ(preview.status, 1);
  EXPECT_EQ(real.status, 1);
  EXPECT_EQ(preview.err, err);
  EXPECT_EQ(real.err, err);
  EXPECT_EQ(Json::parse(preview.out)["reasons"], Json::parse(real.out)["reasons"]);
  EXPECT_EQ(Json::parse(preview.out)["outcome"], "refused");
  // Covers the two dry runs and the refused back-out together.
  EXPECT_EQ(box.snapshot_all(), before);
}

// A copy that an interrupted back-out staged is what the back-out takes
// again, without the diskette: the dry run names it and lists no diskette.
TEST_F(DisketteDryRunTest, AStagedCopyNeedsNoDiskette) {
  // Without the work file there would be no interrupted back-out for the staged copy below to
  // belong to.
  put_work_file(1001);
  box.put_file('C', "QRB/INSTALL/BACKOUT/X.DLL", "x base");
  // With the drive empty, a run that still wanted the original copy could not succeed.
  box.eject('A');
  TreeSnapshot before = box.snapshot_all();
  RunResult r = qrbadm({"--accept-size", "backout", "--dry-run", "C:", "1001"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Package 1001 would be backed out of C:.\n"
            "It finishes the interrupted back-out of package 1001.\n"
            "  X.DLL: C:\\QRB\\DLL\\X.DLL back from C:\\QRB\\INSTALL\\BACKOUT\\X.DLL, staged from "
            "A:\\ARCHIVE\\X.DLL (base size 6)\n"
            "  Y.DLL: C:\\QRB\\DLL\\Y.DLL back from D:\\ARCHIVE\\Y.DLL (base size 6)\n");
  EXPECT_EQ(box.snapshot_all(), before);
  // Gets no input and finds no diskette, so success shows that the staged copy was used.
  RunResult real = qrbadm({"--accept-size", "backout", "C:", "1001"});
  EXPECT_EQ(real.status, 0) << real.out;
  EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "x base");
  // The staged copy must be gone once the back-out is complete.
  EXPECT_FALSE(box.exists('C', "QRB/INSTALL/BACKOUT/X.DLL"));
}

}  // namespace
}  // namespace qrb_e2e
