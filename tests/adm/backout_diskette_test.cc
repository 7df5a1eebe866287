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
     "\n", 1,
     prompt + refused +
         "  X.DLL: the copy A:\\ARCHIVE\\X.DLL on the diskette 1001VOL does not exist, against the "
         "base size 6\n"},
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

}  // namespace
}  // namespace qrb_e2e
