// qrbadm label: the volume label of the diskette in a drive, and the
// safeguard copies that the installation logs keep on a diskette of that
// label, which a back-out would ask for by it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/flow_fixture.h"
#include "host_files.h"

namespace qrb_e2e {
namespace {

using Json = nlohmann::json;
using qrb::support::set_volume_label;

// C: and E: are systems; package 1001 archived X.DLL and Y.DLL of C: on the
// diskette 1001VOL, package 1002 backed X.DLL up on 1002VOL, and E:'s
// package 2001 archived Z.DLL on 1001VOL as well.
class LabelTest : public FlowTest {
 public:
  void SetUp() override {
    FlowTest::SetUp();
    // The label is set on the medium itself, not on the drive, so it goes along when insert()
    // changes diskettes. "blank" gets none, for the case without a label.
    set_volume_label(box.add_medium("vol1001"), "1001VOL");
    set_volume_label(box.add_medium("vol1002"), "1002VOL");
    box.add_medium("blank");
    box.make_swappable('A', "vol1001");
    box.set_drive_options('A', "removable capacity=1474560");
    // The last field of a record is the label of the diskette that holds the copy. W.DLL has none
    // because its copy lies on D:, so it must not appear for any diskette.
    put_install_log({old_record("X.DLL", "\\QRB\\DLL", 1001, "A:\\ARCHIVE\\X.DLL", "", "1001VOL"),
                     old_record("Y.DLL", "\\QRB\\DLL", 1001, "A:\\ARCHIVE\\Y.DLL", "", "1001VOL"),
                     old_record("X.DLL", "\\QRB\\DLL", 1002, "", "A:\\BACKUP\\X.DLL", "1002VOL"),
                     old_record("W.DLL", "\\QRB\\DLL", 1002, "D:\\ARCHIVE\\W.DLL")});
    box.add_drive('E', "fixed");
    // This log names drive B:, yet the copy is expected under A:. Copies are found by label, and
    // their paths are shown on the drive that was asked about.
    box.put_file('E', "QRB/INSTALL/LOGU001.QRB",
                 log_file({old_record("Z.DLL", "\\QRB", 2001, "B:\\ARCHIVE\\Z.DLL", "", "1001VOL")}));
    // put_file() writes to the medium that is in the drive, so each copy must follow the insert of
    // its own diskette. Y.DLL and Z.DLL get no file at all, which is why they are shown as
    // missing.
    box.put_file('A', "ARCHIVE/X.DLL", "x base");
    box.insert('A', "vol1002");
    box.put_file('A', "BACKUP/X.DLL", "x at 1001");
    // Tests that insert nothing themselves count on 1001VOL being in the drive.
    box.insert('A', "vol1001");
  }
  // The option goes in front of the subcommand, and `words` follow it unchanged, so a test can
  // pass wrong ones too.
  RunResult label(const std::vector<std::string>& words, bool json = false) {
    std::vector<std::string> args = {"label"};
    if (json) args.insert(args.begin(), "--json");
    args.insert(args.end(), words.begin(), words.end());
    return box.run_program(QRB_BIN_DIR "/qrbadm", args);
  }
};

// `out` serves both forms: it is the exact text output, and for a failing case also the "problem"
// of the JSON document.
struct LabelCase {
  const char* name;
  const char* medium;  // in A:, "" for none
  std::vector<std::string> words;
  int status;
  std::string out;
};

const LabelCase label_cases[] = {
    {"EveryLogOfTheTable", "vol1001", {"A:"}, 0,
     "The diskette in drive A: is labelled 1001VOL.\n"
     "Safeguard copies that the logs of C:, E: keep on it:\n"
     "  C: X.DLL of package 1001: archive copy A:\\ARCHIVE\\X.DLL\n"
     "  C: Y.DLL of package 1001: archive copy A:\\ARCHIVE\\Y.DLL, missing\n"
     "  E: Z.DLL of package 2001: archive copy A:\\ARCHIVE\\Z.DLL, missing\n"},
    {"OneTarget", "vol1001", {"a:", "C:"}, 0,
     "The diskette in drive A: is labelled 1001VOL.\n"
     "Safeguard copies that the logs of C: keep on it:\n"
     "  C: X.DLL of package 1001: archive copy A:\\ARCHIVE\\X.DLL\n"
     "  C: Y.DLL of package 1001: archive copy A:\\ARCHIVE\\Y.DLL, missing\n"},
    {"BackupDiskette", "vol1002", {"A:"}, 0,
     "The diskette in drive A: is labelled 1002VOL.\n"
     "Safeguard copies that the logs of C:, E: keep on it:\n"
     "  C: X.DLL of package 1002: backup copy A:\\BACKUP\\X.DLL\n"},
    {"NoCopyOnIt", "vol1002", {"A:", "E:"}, 0,
     "The diskette in drive A: is labelled 1002VOL.\n"
     "No installation log of E: names a copy on it.\n"},
    {"NoLabel", "blank", {"A:"}, 0,
     "The diskette in drive A: has no label: a back-out takes no copy from it.\n"},
    {"NoDiskette", "", {"A:"}, 1, "There is no diskette in drive A:.\n"},
};

class LabelCaseTest : public LabelTest, public ::testing::WithParamInterface<LabelCase> {};

TEST_P(LabelCaseTest, ShowsTheLabelAndTheCopiesOnIt) {
  const LabelCase& c = GetParam();
  // An empty medium name stands for an open drive, which differs from the unlabelled "blank": the
  // first is a failure, the second an answer with status 0.
  if (std::string(c.medium).empty())
    box.eject('A');
  else
    box.insert('A', c.medium);
  // Taken after the diskette is changed, so that only what qrbadm does can make a difference.
  TreeSnapshot before = box.snapshot_all();
  RunResult text = label(c.words);
  EXPECT_EQ(text.out, c.out);
  EXPECT_EQ(text.status, c.status);
  RunResult json = label(c.words, true);
  EXPECT_EQ(json.status, c.status);
  Json doc = Json::parse(json.out);
  // The document gives the drive in upper case also for the case that types "a:".
  EXPECT_EQ(doc["drive"], "A:");
  if (c.status == 0) {
    // One copy in the document for each indented line of the text.
    std::size_t lines = 0;
    // A copy's line is the only kind that starts with two spaces, so counting a newline followed
    // by them counts copies: three for EveryLogOfTheTable, none for NoCopyOnIt, where the array
    // must be empty.
    for (std::size_t at = c.out.find("\n  "); at != std::string::npos;
         at = c.out.find("\n  ", at + 1))
      ++lines;
    EXPECT_EQ(doc["copies"].size(), lines) << json.out;
  } else {
    // The problem keeps the newline that ends the text form.
    EXPECT_EQ(doc["problem"], c.out);
  }
  // Covers both calls above: neither form may write to a drive, whatever the outcome.
  EXPECT_EQ(box.snapshot_all(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, LabelCaseTest, ::testing::ValuesIn(label_cases),
                         [](const ::testing::TestParamInfo<LabelCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

TEST_F(LabelTest, JsonGivesEachCopyItsFields) {
  RunResult r = label({"A:", "C:"}, true);
  EXPECT_EQ(r.status, 0);
  Json doc = Json::parse(r.out);
  EXPECT_EQ(doc["label"], "1001VOL");
  EXPECT_EQ(doc["targets"], Json::array({"C:"}));
  // Copies come in the order of the log's records. The whole object is compared, so a new or
  // renamed field fails here as well.
  EXPECT_EQ(doc["copies"][0], (Json{{"target", "C:"},
                                    {"module", "X.DLL"},
                                    {"package", 1001},
                                    {"kind", "archive"},
                                    {"path", "A:\\ARCHIVE\\X.DLL"},
                                    {"present", true}}));
  // Y.DLL is in the log but not on the diskette: the copy is listed all the same, marked as not
  // present.
  EXPECT_EQ(doc["copies"][1]["present"], false);
}

TEST_F(LabelTest, WrongDrivesAreAWrongCommandLine) {
  // In turn: no drive at all, a drive without its colon, a target without one, and a path in place
  // of a drive. Status 2 sets these apart from an empty drive, which is a well-formed question and
  // ends with 1.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{}, {"A"}, {"A:", "C"}, {"A:\\"}}) {
    RunResult r = label(words);
    EXPECT_EQ(r.status, 2) << words.size();
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("qrbadm: ")) << r.err;
  }
}

}  // namespace
}  // namespace qrb_e2e
