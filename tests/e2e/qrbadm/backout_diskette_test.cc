// qrbadm backout of a first fix whose archived copy lies on a diskette:
// the diskette is asked for by the volume name in the log, taken only
// with that label, its copy proved and staged on the target before the
// module changes; and the installer and the plan wait for a back-out that
// was interrupted.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <string>

#include "e2e/flow_fixture.h"

namespace qrb_e2e {
namespace {

const std::string prompt = "Insert the diskette labelled 1001VOL in drive A: and press Enter\n";
const std::string refused = "Package 1001 is not backed out; nothing was changed:\n";
const std::string done =
    "Package 1001 backed out of C:.\n"
    "  X.DLL: C:\\QRB\\DLL\\X.DLL back from A:\\ARCHIVE\\X.DLL (base size 6)\n";
const std::string end_of_input = "  the diskette 1001VOL was not given in drive A: (end of input)\n";

class BackoutDisketteTest : public FlowTest {
 public:
  void SetUp() override {
    FlowTest::SetUp();
    set_volume_label(box.add_medium("vol1001"), "1001VOL");
    set_volume_label(box.add_medium("vol1002"), "1002VOL");
    box.add_medium("blank");
    box.make_swappable('A', "vol1001");
    box.set_drive_options('A', "removable capacity=1474560");
    LogRecord r = old_record("X.DLL", "\\QRB\\DLL", 1001, "A:\\ARCHIVE\\X.DLL", "", "1001VOL");
    r.base_size = 6;
    put_install_log({r});
    box.put_file('C', "QRB/DLL/X.DLL", "x at 1001");
    put_on("vol1001", "ARCHIVE/X.DLL", "x base");
  }
  void put_on(const std::string& medium, const std::string& rel, const std::string& bytes) {
    box.insert('A', medium);
    box.put_file('A', rel, bytes);
    box.insert('A', "vol1001");
  }
  RunResult backout(const std::string& input, const std::vector<std::string>& options = {}) {
    // The log keeps no digests: its base sizes are taken for this run.
    std::vector<std::string> args = options;
    for (const char* word : {"--accept-size", "backout", "C:", "1001"}) args.push_back(word);
    return box.run_program(QRB_BIN_DIR "/qrbadm", args, input);
  }
  void expect_backed_out() {
    EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "x base");
    EXPECT_TRUE(installed_log().empty());
    EXPECT_FALSE(box.exists('C', "QRB/INSTALL/LOGU001.BOT"));
    EXPECT_FALSE(box.exists('C', "QRB/INSTALL/BACKOUT/X.DLL"));
  }
};

struct PipedCase {
  const char* name;
  const char* medium;                    // in the drive when it starts; nullptr: none
  std::function<void(BackoutDisketteTest&)> stage;
  std::string input;
  int status;
  std::string out;
};

const PipedCase piped_cases[] = {
    {"RightLabel", "vol1001", nullptr, "\n", 0, prompt + done},
    {"WrongLabelToTheEnd", "vol1002", nullptr, "\n", 1,
     prompt + "The diskette in drive A: is labelled 1002VOL, not 1001VOL.\n" + prompt + refused +
         end_of_input},
    {"NoLabelToTheEnd", "blank", nullptr, "\n\n", 1,
     prompt + "The diskette in drive A: has no label; it is not 1001VOL.\n" + prompt +
         "The diskette in drive A: has no label; it is not 1001VOL.\n" + prompt + refused +
         end_of_input},
    {"NoInputAtAll", "vol1001", nullptr, "", 1, prompt + refused + end_of_input},
    {"EmptyDriveToTheEnd", nullptr, nullptr, "\n", 1,
     prompt + "There is no diskette in drive A:.\n" + prompt + refused + end_of_input},
    {"CopyOnTheDisketteIsNotTheBase", "vol1001",
     [](BackoutDisketteTest& t) { t.put_on("vol1001", "ARCHIVE/X.DLL", "x bas"); }, "\n", 1,
     prompt + refused +
         "  X.DLL: the copy A:\\ARCHIVE\\X.DLL on the diskette 1001VOL has 5 bytes, not 6, against "
         "the base size 6\n"},
    {"CopyMissingFromTheDiskette", "vol1001",
     [](BackoutDisketteTest& t) {
       t.box.insert('A', "vol1001");
       std::filesystem::remove(t.box.host_path('A', "ARCHIVE/X.DLL"));
     },
     // It may lie on another diskette of that label: it is asked for again.
     "\n", 1,
     prompt + "Still needed from a diskette labelled 1001VOL: X.DLL.\n" + prompt + refused +
         "  X.DLL: the copy A:\\ARCHIVE\\X.DLL was on no diskette labelled 1001VOL given in drive "
         "A: (end of input)\n"},
};

class PipedBackout : public BackoutDisketteTest,
                     public ::testing::WithParamInterface<PipedCase> {};

TEST_P(PipedBackout, AsksForTheDisketteByItsVolumeName) {
  const PipedCase& c = GetParam();
  if (c.stage) c.stage(*this);
  if (c.medium) box.insert('A', c.medium);
  else box.eject('A');
  TreeSnapshot before = box.snapshot_all();
  RunResult r = backout(c.input);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(r.out, c.out);
  // The host names a drive it cannot open on standard error.
  if (c.medium) {
    EXPECT_EQ(r.err, "");
  }
  if (c.status == 0) {
    expect_backed_out();
  } else {
    // Nothing changed: no work file, no staged copy, the module and the
    // log as they were.
    EXPECT_EQ(box.snapshot_all(), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PipedBackout, ::testing::ValuesIn(piped_cases),
                         [](const ::testing::TestParamInfo<PipedCase>& param_info) { return std::string(param_info.param.name); });

// The diskette is changed while the back-out waits for the answer.
TEST_F(BackoutDisketteTest, AWrongDisketteIsRefusedUntilTheRightOneIsIn) {
  box.insert('A', "vol1002");
  auto pty = box.start_pty({"--accept-size", "backout", "C:", "1001"}, "qrbadm");
  ASSERT_TRUE(pty->expect(prompt));
  pty->send("");
  ASSERT_TRUE(pty->expect("The diskette in drive A: is labelled 1002VOL, not 1001VOL.\n" + prompt));
  box.insert('A', "vol1001");
  pty->send("");
  ASSERT_TRUE(pty->expect(done));
  EXPECT_EQ(pty->wait_exit(), 0);
  EXPECT_EQ(pty->transcript(),
            prompt + "\n" + "The diskette in drive A: is labelled 1002VOL, not 1001VOL.\n" + prompt +
                "\n" + done);
  expect_backed_out();
}

TEST_F(BackoutDisketteTest, NonInteractiveRefusesBeforeAskingOrChanging) {
  TreeSnapshot before = box.snapshot_all();
  const std::string why =
      "X.DLL: the copy A:\\ARCHIVE\\X.DLL is on the diskette 1001VOL, which is not asked for "
      "without a console";
  const std::string err =
      "qrbadm: the back-out needs the diskette 1001VOL in A:, and --non-interactive asks for none\n";
  RunResult r = backout("\n", {"--non-interactive"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, refused + "  " + why + "\n");
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(box.snapshot_all(), before);

  r = backout("\n", {"--json", "--non-interactive"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, err);
  nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["outcome"], "refused");
  EXPECT_EQ(doc["reasons"], nlohmann::json::array({why}));
  EXPECT_EQ(box.snapshot_all(), before);
}

// With --json the question goes to standard error, and the document says
// where the copy came from.
TEST_F(BackoutDisketteTest, JsonKeepsTheQuestionOutOfTheDocument) {
  RunResult r = backout("\n", {"--json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, prompt);
  nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["outcome"], "done");
  EXPECT_EQ(doc["modules"][0]["source"], "A:\\ARCHIVE\\X.DLL");
  expect_backed_out();
}

// A back-out interrupted after its copy was staged finishes from the
// staged copy, without the diskette; a staged copy that is not the level
// before is not taken, and the diskette is asked for again.
TEST_F(BackoutDisketteTest, ARerunFinishesFromTheStagedCopy) {
  box.put_file('C', "QRB/INSTALL/LOGU001.BOT", std::string("QBOT\xe9\x03\0\0", 8));
  box.put_file('C', "QRB/INSTALL/BACKOUT/X.DLL", "x base");
  box.eject('A');
  RunResult r = backout("");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, done);
  expect_backed_out();
}

TEST_F(BackoutDisketteTest, AStagedCopyOfAnotherLevelIsNotTaken) {
  box.put_file('C', "QRB/INSTALL/LOGU001.BOT", std::string("QBOT\xe9\x03\0\0", 8));
  box.put_file('C', "QRB/INSTALL/BACKOUT/X.DLL", "x ha");
  RunResult r = backout("\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, prompt + done);
  expect_backed_out();
}

// A package archived on two diskettes, both labelled with its volume
// name, as the installer labels them: X.DLL on the first, Y.DLL on the
// second. The label is asked for again until every copy is in.
class TwoDisketteTest : public BackoutDisketteTest {
 public:
  void SetUp() override {
    BackoutDisketteTest::SetUp();
    set_volume_label(box.add_medium("vol1001b"), "1001VOL");
    LogRecord x = old_record("X.DLL", "\\QRB\\DLL", 1001, "A:\\ARCHIVE\\X.DLL", "", "1001VOL");
    LogRecord y = old_record("Y.DLL", "\\QRB\\DLL", 1001, "A:\\ARCHIVE\\Y.DLL", "", "1001VOL");
    x.base_size = y.base_size = 6;
    put_install_log({x, y});
    box.put_file('C', "QRB/INSTALL/PAK1001.SHA",
                 "qrb-module-sha 1\npackage 1001\n6 " + host_sha256("x base") + " 9 " +
                     host_sha256("x at 1001") + " X.DLL\n6 " + host_sha256("y base") + " 9 " +
                     host_sha256("y at 1001") + " Y.DLL\n");
    box.put_file('C', "QRB/DLL/Y.DLL", "y at 1001");
    put_on("vol1001b", "ARCHIVE/Y.DLL", "y base");
  }
  const std::string backed_out =
      "Package 1001 backed out of C:.\n"
      "  X.DLL: C:\\QRB\\DLL\\X.DLL back from A:\\ARCHIVE\\X.DLL (base-level digest of package "
      "1001)\n"
      "  Y.DLL: C:\\QRB\\DLL\\Y.DLL back from A:\\ARCHIVE\\Y.DLL (base-level digest of package "
      "1001)\n";
  const std::string still_y = "Still needed from a diskette labelled 1001VOL: Y.DLL.\n";
  void expect_both_back() {
    EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "x base");
    EXPECT_EQ(box.read_file('C', "QRB/DLL/Y.DLL"), "y base");
    EXPECT_TRUE(installed_log().empty());
    EXPECT_FALSE(box.exists('C', "QRB/INSTALL/BACKOUT/X.DLL"));
    EXPECT_FALSE(box.exists('C', "QRB/INSTALL/BACKOUT/Y.DLL"));
  }
};

TEST_F(TwoDisketteTest, TheDryRunSaysHowManyDiskettesOfTheLabel) {
  RunResult r = box.run_program(QRB_BIN_DIR "/qrbadm", {"backout", "--dry-run", "C:", "1001"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.out.ends_with("It would ask for the diskette 1001VOL in drive A:, up to 2 diskettes "
                              "of that label (one for each copy on them).\n"))
      << r.out;
}

TEST_F(TwoDisketteTest, TheLabelIsAskedForAgainUntilEveryCopyIsIn) {
  auto pty = box.start_pty({"backout", "C:", "1001"}, "qrbadm");
  ASSERT_TRUE(pty->expect(prompt));
  pty->send("");
  ASSERT_TRUE(pty->expect(still_y + prompt));
  box.insert('A', "vol1001b");
  pty->send("");
  ASSERT_TRUE(pty->expect(backed_out));
  EXPECT_EQ(pty->wait_exit(), 0);
  EXPECT_EQ(pty->transcript(), prompt + "\n" + still_y + prompt + "\n" + backed_out);
  expect_both_back();
}

// The second diskette was labelled anew when the installer archived
// another package on it: its copy is taken on the proof of its digest.
TEST_F(TwoDisketteTest, ACopyOnARelabelledDisketteIsTakenByItsDigest) {
  set_volume_label(box.add_medium("relabelled"), "1002VOL");
  put_on("relabelled", "ARCHIVE/Y.DLL", "y base");
  auto pty = box.start_pty({"backout", "C:", "1001"}, "qrbadm");
  ASSERT_TRUE(pty->expect(prompt));
  pty->send("");
  ASSERT_TRUE(pty->expect(still_y + prompt));
  box.insert('A', "relabelled");
  pty->send("");
  const std::string taken =
      "The diskette in drive A: is labelled 1002VOL, not 1001VOL.\n"
      "Y.DLL: the copy A:\\ARCHIVE\\Y.DLL on it is proved by the base-level digest of package "
      "1001: taken.\n";
  ASSERT_TRUE(pty->expect(taken + backed_out));
  EXPECT_EQ(pty->wait_exit(), 0);
  expect_both_back();
}

// On a diskette of another label a copy that the digests do not prove is
// not taken: the label is asked for again.
TEST_F(TwoDisketteTest, ARelabelledDisketteWithAnotherCopyGivesNothing) {
  set_volume_label(box.add_medium("relabelled"), "1002VOL");
  put_on("relabelled", "ARCHIVE/Y.DLL", "y 1002");
  box.insert('A', "relabelled");
  TreeSnapshot before = box.snapshot_all();
  RunResult r = box.run_program(QRB_BIN_DIR "/qrbadm", {"backout", "C:", "1001"}, "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, prompt + "The diskette in drive A: is labelled 1002VOL, not 1001VOL.\n" + prompt +
                       refused + end_of_input);
  EXPECT_EQ(box.snapshot_all(), before);
}

}  // namespace
}  // namespace qrb_e2e
