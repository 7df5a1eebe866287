// qrbadm verify against what the install left on each module besides its
// content: the host's mode bits and the extended attributes, which the
// installer keeps in PAK<n>.ATR. Each property that differs is named, in
// the text and in JSON, and --problems-only leaves out what is in order.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "e2e/flow_fixture.h"
#include "host_files.h"

namespace qrb_e2e {
namespace {

using Json = nlohmann::json;
using qrb::support::set_xattr;

// Keeps the permission bits with setuid, setgid and sticky, and drops the file type: 0100644
// becomes "0644". The mask leaves at most four octal digits, so the text fits the buffer.
std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// X.DLL patched and Y.DLL replaced by package 1234, which brings its
// digests; X.DLL carries one attribute from its base level.
class VerifyTraitsTest : public FlowTest {
 public:
  void SetUp() override {
    FlowTest::SetUp();
    add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1234"});
    add_module({"Y.DLL", "\\QRB\\DLL", false, "y base", "y at 1234!"});
    // Set after add_module, which puts the file there, and before the install, so that the
    // installer finds the attribute and keeps it on the fixed module.
    set_xattr(box.host_path('C', "QRB/DLL/X.DLL"), "user.qrb.class", "dll");
    box.put_file('B', "MODULE.SHA",
                 "qrb-module-sha 1\npackage 1234\n" + line("x base", "x at 1234", "X.DLL") +
                     line("y base", "y at 1234!", "Y.DLL"));
    RunResult r = install();
    ASSERT_TRUE(r.out.ends_with("Fix successfully applied.\n")) << r.out;
    struct stat st;
    ASSERT_EQ(stat(box.host_path('C', "QRB/DLL/X.DLL").c_str(), &st), 0);
    // The mode is read from the installed file, so the expected texts follow whatever the install
    // left. The cases that set 0600 need it to be some other mode.
    installed_mode = octal(st.st_mode);
  }
  static std::string line(const std::string& base, const std::string& fixed,
                          const std::string& name) {
    return std::to_string(base.size()) + " " + host_sha256(base) + " " +
           std::to_string(fixed.size()) + " " + host_sha256(fixed) + " " + name + "\n";
  }
  // The options go before the subcommand. They are taken by value, so adding to them does not
  // touch the caller's list.
  RunResult verify(std::vector<std::string> options = {}) {
    options.push_back("verify");
    options.push_back("C:");
    return box.run_program(QRB_BIN_DIR "/qrbadm", options);
  }
  std::string installed_mode;
};

TEST_F(VerifyTraitsTest, InstallerKeepsTheModeAndAttributesOfEveryModule) {
  std::string kept = box.read_file('C', "QRB/INSTALL/PAK1234.ATR");
  // After two header lines there is one line for each module: mode, a digest of 64 hexadecimal
  // digits, number of attributes and path. X.DLL has one attribute and Y.DLL none. Four
  // backslashes in the source are two in the pattern and match one in the file. The digest is
  // checked for its form only.
  std::regex form("qrb-module-traits 1\npackage 1234\n" + installed_mode +
                  " [0-9a-f]{64} 1 \\\\QRB\\\\DLL\\\\X\\.DLL\n"
                  "[0-7]{4} [0-9a-f]{64} 0 \\\\QRB\\\\DLL\\\\Y\\.DLL\n");
  EXPECT_TRUE(std::regex_match(kept, form)) << kept;
}

// One change to X.DLL after the install and how verify must describe it. An empty differs list
// means that no problem is expected, and the test derives status, summary and filtered output from
// that.
struct TraitsCase {
  const char* name;
  std::function<void(VerifyTraitsTest&)> change;
  // The text after "C:\QRB\DLL\X.DLL " on X.DLL's line, up to the archive
  // copy; %M stands for the mode the install left, %X and %W for the
  // SHA-256 of what is there and of what should be.
  std::string x_state;
  std::vector<std::string> differs;
};

// The text gives a count of attributes only when it differs: a changed value leaves it at 1 and
// goes unmentioned, an added attribute makes it 2 against 1. When several properties differ,
// content is named before mode.
const TraitsCase traits_cases[] = {
    {"Untouched", [](VerifyTraitsTest&) {}, "ok (9 bytes)", {}},
    {"ModeChanged",
     [](VerifyTraitsTest& t) { chmod(t.box.host_path('C', "QRB/DLL/X.DLL").c_str(), 0600); },
     "does not match (9 bytes; mode 0600, expected %M)", {"mode"}},
    {"AttributeValueChanged",
     [](VerifyTraitsTest& t) {
       set_xattr(t.box.host_path('C', "QRB/DLL/X.DLL"), "user.qrb.class", "exe");
     },
     "does not match (9 bytes; extended attributes changed)", {"attributes"}},
    {"AttributeAdded",
     [](VerifyTraitsTest& t) {
       set_xattr(t.box.host_path('C', "QRB/DLL/X.DLL"), "user.qrb.note", "new");
     },
     "does not match (9 bytes; extended attributes changed (2, expected 1))", {"attributes"}},
    {"ByteAndModeChanged",
     [](VerifyTraitsTest& t) {
       // The attribute is handed over again with the new bytes, so that only content and mode
       // differ. The chmod follows the write so that its mode is the one that stays.
       t.box.put_file('C', "QRB/DLL/X.DLL", "x at 1235", {{"user.qrb.class", "dll"}});
       chmod(t.box.host_path('C', "QRB/DLL/X.DLL").c_str(), 0600);
     },
     "does not match (9 bytes, SHA-256 %X, expected %W; mode 0600, expected %M)",
     {"content", "mode"}},
    {"NothingKeptToHoldItTo",
     [](VerifyTraitsTest& t) {
       // With the kept traits gone there is nothing to compare the mode with, so even a changed
       // mode counts as ok. The content is still held to the digests.
       std::remove(t.box.host_path('C', "QRB/INSTALL/PAK1234.ATR").c_str());
       chmod(t.box.host_path('C', "QRB/DLL/X.DLL").c_str(), 0600);
     },
     "ok (9 bytes)", {}},
};

class VerifyTraitsCaseTest : public VerifyTraitsTest,
                             public ::testing::WithParamInterface<TraitsCase> {};

TEST_P(VerifyTraitsCaseTest, NamesEachPropertyThatDiffers) {
  const TraitsCase& c = GetParam();
  c.change(*this);
  std::string x_state = c.x_state;
  // Replaces the first occurrence only and does nothing when the mark is absent, so all marks can
  // be tried on every case.
  auto put = [&x_state](const std::string& mark, const std::string& value) {
    if (std::size_t at = x_state.find(mark); at != std::string::npos)
      x_state.replace(at, mark.size(), value);
  };
  put("%M", installed_mode);
  // Read from the disk after the change, so this is right for whatever bytes the case left there.
  put("%X", host_sha256(box.read_file('C', "QRB/DLL/X.DLL")));
  put("%W", host_sha256("x at 1234"));
  bool problem = !c.differs.empty();
  std::string x_line = "X.DLL (package 1234): C:\\QRB\\DLL\\X.DLL " + x_state +
                       "; archive copy D:\\ARCHIVE\\X.DLL ok (6 bytes)\n";
  std::string y_line =
      "Y.DLL (package 1234): C:\\QRB\\DLL\\Y.DLL ok (10 bytes); archive copy D:\\ARCHIVE\\Y.DLL "
      "ok (6 bytes)\n";
  std::string summary =
      std::string("2 modules checked, ") + (problem ? "1 mismatch" : "0 mismatches") + ".\n";

  RunResult text = verify();
  EXPECT_EQ(text.out, x_line + y_line + summary);
  EXPECT_EQ(text.status, problem ? 1 : 0);

  RunResult problems = verify({"--problems-only"});
  // The filter takes away lines and not checks: the summary still counts both modules, and the
  // status is the same as without the option.
  EXPECT_EQ(problems.out, (problem ? x_line : "") + summary);
  EXPECT_EQ(problems.status, text.status);

  RunResult json = verify({"--json"});
  Json doc = Json::parse(json.out);
  Json file = doc["modules"][0]["file"];
  EXPECT_EQ(file["differs"], Json(c.differs)) << json.out;
  EXPECT_EQ(file["state"], problem ? "mismatch" : "ok");
  // The altered content has 9 bytes like the fixed level, so size and expected size agree in every
  // case and never show the difference.
  EXPECT_EQ(file["size"], 9);
  EXPECT_EQ(file["expected_size"], 9);
  EXPECT_EQ(file["sha256"], host_sha256(box.read_file('C', "QRB/DLL/X.DLL")));
  EXPECT_EQ(file["expected_sha256"], host_sha256("x at 1234"));
  // The case is known by its name here, so renaming it in the table has to be followed on this
  // line. Without the kept traits the expected mode is null rather than a guess.
  bool kept = std::string(c.name) != "NothingKeptToHoldItTo";
  EXPECT_EQ(file["attributes_checked"], kept);
  EXPECT_EQ(file["expected_mode"], kept ? Json(installed_mode) : Json(nullptr));

  RunResult json_problems = verify({"--json", "--problems-only"});
  // In JSON the filter drops the whole entry of a module that is in order; Y.DLL is untouched and
  // so never appears.
  EXPECT_EQ(Json::parse(json_problems.out)["modules"].size(), problem ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, VerifyTraitsCaseTest, ::testing::ValuesIn(traits_cases),
                         [](const ::testing::TestParamInfo<TraitsCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

TEST_F(VerifyTraitsTest, ProblemsOnlyIsAnOptionOfVerifyAlone) {
  RunResult r = box.run_program(QRB_BIN_DIR "/qrbadm", {"--problems-only", "status", "C:"});
  // Status 2 marks a wrong command line, apart from the 1 that stands for a problem found on the
  // target.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "qrbadm: --problems-only is an option of verify alone\nTry 'qrbadm --help'.\n");
}

// A copy on a diskette is checked when that diskette is in the drive, and
// named as not checked otherwise.
struct DisketteCase {
  const char* name;
  const char* medium;  // in A:, "" for none
  std::string archive_state;
  int status;
};

// The volume label decides whether the copy is checked. The second diskette bears the right label
// and a copy that is one byte short, so it is a mismatch. With another diskette or none the copy
// is named as not checked, which is no mismatch and leaves the status at 0.
const DisketteCase diskette_cases[] = {
    {"ItsDisketteIsIn", "vol1001", "ok (6 bytes)", 0},
    {"ItsDisketteIsInWithAnotherCopy", "bad1001", "does not match (5 bytes, expected 6)", 1},
    {"AnotherDiskette", "vol1002", "on diskette, not checked (volume 1001VOL)", 0},
    {"NoDiskette", "", "on diskette, not checked (volume 1001VOL)", 0},
};

class VerifyDisketteTest : public FlowTest, public ::testing::WithParamInterface<DisketteCase> {};

TEST_P(VerifyDisketteTest, CopyIsCheckedWhenItsDisketteIsIn) {
  const DisketteCase& c = GetParam();
  qrb::support::set_volume_label(box.add_medium("vol1001"), "1001VOL");
  qrb::support::set_volume_label(box.add_medium("bad1001"), "1001VOL");
  qrb::support::set_volume_label(box.add_medium("vol1002"), "1002VOL");
  // Files written to A: go to the medium that is in the drive, so the order of the next lines
  // matters: the short copy lands on bad1001, and the good one on vol1001 after the swap. vol1002
  // gets no copy.
  box.make_swappable('A', "bad1001");
  box.set_drive_options('A', "removable capacity=1474560");
  box.put_file('A', "ARCHIVE/X.DLL", "x bas");
  box.insert('A', "vol1001");
  box.put_file('A', "ARCHIVE/X.DLL", "x base");
  LogRecord r = old_record("X.DLL", "\\QRB\\DLL", 1001, "A:\\ARCHIVE\\X.DLL", "", "1001VOL");
  // The size that the copy is held to, the length of "x base". No digests are kept for this log
  // written by hand, so the five bytes of "x bas" are reported by size alone.
  r.base_size = 6;
  put_install_log({r});
  box.put_file('C', "QRB/DLL/X.DLL", "x at 1001");
  if (std::string(c.medium).empty())
    box.eject('A');
  else
    box.insert('A', c.medium);
  RunResult v = box.run_program(QRB_BIN_DIR "/qrbadm", {"verify", "C:"});
  // The module itself reads "no digests kept" in every case, so the mismatch count can come only
  // from the copy on the diskette.
  EXPECT_EQ(v.out, "X.DLL (package 1001): C:\\QRB\\DLL\\X.DLL no digests kept (9 bytes); archive copy "
                   "A:\\ARCHIVE\\X.DLL " +
                       c.archive_state + "\n1 module checked, " +
                       (c.status ? "1 mismatch" : "0 mismatches") + ".\n");
  EXPECT_EQ(v.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Cases, VerifyDisketteTest, ::testing::ValuesIn(diskette_cases),
                         [](const ::testing::TestParamInfo<DisketteCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace qrb_e2e
