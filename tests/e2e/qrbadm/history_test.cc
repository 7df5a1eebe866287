// The history of a target: a line when an install begins to change it and
// one when it ends, a back-out's line, every line durable and the file
// bounded; qrbadm history shows one entry per run, marks a run that did not
// finish, and filters by time.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "e2e/flow_fixture.h"

namespace qrb_e2e {
namespace {

using Json = nlohmann::json;

// A user id without a passwd entry, as a container may have, gives its decimal number instead of a
// name. The result goes into the expected text unescaped, so a character special to regular
// expressions in the name would be read as one.
std::string this_user() {
  struct passwd* entry = getpwuid(getuid());
  return entry != nullptr ? entry->pw_name : std::to_string(getuid());
}

// A regular expression for the time of a text entry, up to the two spaces that part it from the
// rest. The JSON form writes its times differently, so this does not fit there.
const std::string stamp = "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC  ";

class HistoryTest : public FlowTest {
 public:
  // The base class comes first because the package is built in its sandbox, and write_package()
  // comes last because it needs the finished manifest. The modules are added in the order in which
  // the entries are expected to list them, X.DLL before Y.DLL.
  void SetUp() override {
    FlowTest::SetUp();
    add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1234"});
    add_module({"Y.DLL", "\\QRB\\DLL", false, "y base", "y at 1234!"});
    write_package();
  }
  RunResult qrbadm(const std::vector<std::string>& args) {
    return box.run_program(QRB_BIN_DIR "/qrbadm", args);
  }
  // The text of `qrbadm history C:` matched line by line against `lines`,
  // regular expressions that follow each line's time.
  void expect_history(const std::vector<std::string>& lines) {
    RunResult r = qrbadm({"history", "C:"});
    EXPECT_EQ(r.status, 0);
    std::string form;
    for (const std::string& line : lines) form += stamp + line + "\n";
    // No lines means a sentence of its own, not empty output. The doubled backslash only escapes
    // the full stop for the expression, so the text ends in "C:." and holds no backslash.
    if (lines.empty()) form = "No run is recorded in the history of C:\\.\n";
    // regex_match must cover the whole output, so an extra entry, a missing one or a wrong order
    // fails, not just a wrong line.
    EXPECT_TRUE(std::regex_match(r.out, std::regex(form))) << r.out;
  }
  // Gives an expression, not plain text, hence the escaped parentheses and dots. For "qrbfix" and
  // "applied" it matches "install of package 1234: applied (<user>, qrbfix): X.DLL Y.DLL". The
  // time is left to expect_history().
  std::string installed_by(const std::string& program, const std::string& outcome,
                           const std::string& event = "install") {
    return event + " of package 1234: " + outcome + " \\(" + this_user() + ", " + program +
           "\\): X\\.DLL Y\\.DLL";
  }
};

// One scenario: `runs` acts on the target, then `lines` gives the entries expected afterwards,
// oldest first. `lines` is a plain function pointer, so its lambdas can capture nothing and take
// what they need from the fixture.
struct HistoryCase {
  const char* name;
  std::function<void(HistoryTest&)> runs;
  std::vector<std::string> (*lines)(HistoryTest&);
};

const HistoryCase history_cases[] = {
    {"NothingRan", [](HistoryTest&) {}, [](HistoryTest&) { return std::vector<std::string>{}; }},
    {"Installed",
     [](HistoryTest& t) { ASSERT_TRUE(t.install().out.ends_with("Fix successfully applied.\n")); },
     [](HistoryTest& t) { return std::vector<std::string>{t.installed_by("qrbfix", "applied")}; }},
    {"RefusedRunLeavesNoLine",
     [](HistoryTest& t) {
       // The first install writes the one entry expected below; the second is turned away as
       // already installed and must add none.
       t.install();
       t.plan_check = false;
       ASSERT_NE(t.install().out.find("already installed"), std::string::npos);
     },
     [](HistoryTest& t) { return std::vector<std::string>{t.installed_by("qrbfix", "applied")}; }},
    {"FailedInstall",
     [](HistoryTest& t) {
       // With X.DLL named to the patch tool the install does not reach its success line. It had
       // begun to change the target, so it still has an entry, whose outcome is "ended": the run
       // closed its entry itself, unlike a killed one.
       t.write_patch_tool('B', "X.DLL");
       t.plan_check = false;
       ASSERT_FALSE(t.install().out.ends_with("Fix successfully applied.\n"));
     },
     [](HistoryTest& t) { return std::vector<std::string>{t.installed_by("qrbfix", "ended")}; }},
    {"BackedOut",
     [](HistoryTest& t) {
       t.install();
       // The back-out adds an entry and leaves that of the install in place, so the history shows
       // both.
       ASSERT_EQ(t.qrbadm({"backout", "--accept-size", "C:", "1234"}).status, 0);
     },
     [](HistoryTest& t) {
       return std::vector<std::string>{
           t.installed_by("qrbfix", "applied"),
           "backout of package 1234: done \\(" + this_user() + ", qrbadm\\): X\\.DLL Y\\.DLL"};
     }},
    {"Committed",
     [](HistoryTest& t) {
       // A commit's entry stops after the user and the program: it lists no modules, so
       // installed_by() cannot build it.
       t.install();
       ASSERT_EQ(t.qrbadm({"commit", "C:", "1234"}).status, 0);
       ASSERT_EQ(t.qrbadm({"commit", "C:", "99"}).status, 1);  // refused: no line
     },
     [](HistoryTest& t) {
       return std::vector<std::string>{
           t.installed_by("qrbfix", "applied"),
           "commit of package 1234: done \\(" + this_user() + ", qrbadm\\)"};
     }},
};

class HistoryCaseTest : public HistoryTest, public ::testing::WithParamInterface<HistoryCase> {};

TEST_P(HistoryCaseTest, OneEntryPerRunThatChangedTheTarget) {
  // A failed ASSERT inside `runs` leaves only that lambda. The history is still compared
  // afterwards, so one broken run may report two failures.
  GetParam().runs(*this);
  expect_history(GetParam().lines(*this));
}

INSTANTIATE_TEST_SUITE_P(Cases, HistoryCaseTest, ::testing::ValuesIn(history_cases),
                         [](const ::testing::TestParamInfo<HistoryCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// A run killed while it waits for the archive diskette has begun, and its
// entry says that it did not finish; the rerun has an entry of its own.
TEST_F(HistoryTest, KilledRunIsUnfinished) {
  box.add_drive('A', "removable capacity=1474560");
  std::unique_ptr<PtySession> first = box.start_pty({"B:", "C:", "A:"});
  // The kill must wait for this prompt: killed earlier, the run might not have written its first
  // line yet, and there would be no entry to find.
  ASSERT_TRUE(first->expect("Place ARCHIVE/BACKUP diskette in A: drive and press any key"));
  first.reset();  // killed
  expect_history({installed_by("qrbfix", "unfinished")});
  // The archive goes to D: this time, so the rerun gets to its end without anyone to change a
  // diskette.
  RunResult rerun = box.run({"B:", "C:", "D:"});
  ASSERT_TRUE(rerun.out.ends_with("Fix successfully applied.\n")) << rerun.out;
  expect_history({installed_by("qrbfix", "unfinished"), installed_by("qrbfix", "applied")});

  RunResult json = qrbadm({"--json", "history", "C:"});
  Json doc = Json::parse(json.out);
  ASSERT_EQ(doc["entries"].size(), 2u);
  EXPECT_EQ(doc["entries"][0]["outcome"], "unfinished");
  // With no closing line there is no end time, and the field is null rather than left out or made
  // up.
  EXPECT_EQ(doc["entries"][0]["ended"], nullptr);
  EXPECT_EQ(doc["entries"][1]["outcome"], "applied");
  EXPECT_EQ(doc["entries"][1]["event"], "install");
  EXPECT_EQ(doc["entries"][1]["package"], 1234);
  EXPECT_EQ(doc["entries"][1]["user"], this_user());
  EXPECT_EQ(doc["entries"][1]["program"], "qrbfix");
  EXPECT_EQ(doc["entries"][1]["modules"], Json::array({"X.DLL", "Y.DLL"}));
  EXPECT_TRUE(std::regex_match(doc["entries"][1]["time"].get<std::string>(),
                               std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ")));
}

TEST_F(HistoryTest, SinceLeavesOutWhatCameBefore) {
  install();
  // The date is cut from the recorded time, its first ten characters, not taken from the test's
  // own clock or time zone, so a run close to midnight cannot upset the case below.
  std::string today = Json::parse(qrbadm({"--json", "history", "C:"}).out)["entries"][0]["time"]
                          .get<std::string>()
                          .substr(0, 10);
  struct Case {
    std::string since;
    std::size_t entries;
  };
  // A bare date counts from the start of its day, so today's run is still shown. The other cases
  // cover a time without seconds after a "T" and one with seconds after a space.
  for (const Case& c : {Case{today, 1}, Case{"2000-01-01", 1}, Case{"2999-01-01T00:00", 0},
                        Case{"2999-01-01 00:00:00", 0}}) {
    RunResult r = qrbadm({"--json", "--since=" + c.since, "history", "C:"});
    EXPECT_EQ(r.status, 0) << c.since;
    EXPECT_EQ(Json::parse(r.out)["entries"].size(), c.entries) << c.since;
  }
  // Here the value is a word of its own, where the loop above joins it with "=". The message
  // repeats the time as it was typed.
  RunResult none = qrbadm({"--since", "2999-01-01", "history", "C:"});
  EXPECT_EQ(none.out, "No run is recorded in the history of C: since 2999-01-01.\n");
  // A word that is no date, a month and day without leading zeros, and a good date given to a
  // subcommand that does not take it: all are command line errors, status 2, with nothing on
  // standard output.
  for (const std::vector<std::string>& wrong :
       {std::vector<std::string>{"--since=yesterday", "history", "C:"},
        {"--since=2026-1-2", "history", "C:"},
        {"--since=2026-12-21", "status", "C:"}}) {
    RunResult r = qrbadm(wrong);
    EXPECT_EQ(r.status, 2) << wrong[0];
    EXPECT_EQ(r.out, "");
  }
}

// The file stays below its bound: the oldest lines go, the newest stays.
TEST_F(HistoryTest, HistoryIsBoundedAndKeepsTheNewest) {
  std::string old_line = "2001-01-01T00:00:00Z\tqrbfix\tsomeone\tinstall\t7\tapplied\t1.1\tA.DLL\n";
  // One old line is 64 bytes, so the loop ends at 4800 lines or 307200 bytes, well over the bound
  // of 262144 checked below.
  std::string filler;
  while (filler.size() < 300 * 1024) filler += old_line;
  box.put_file('C', "QRB/INSTALL/LOGU001.HST", filler);
  ASSERT_TRUE(install().out.ends_with("Fix successfully applied.\n"));
  std::string kept = box.read_file('C', "QRB/INSTALL/LOGU001.HST");
  EXPECT_LE(kept.size(), 256u * 1024u);
  // The lower limit shows that trimming drops only part of the old lines: more than half of the
  // bound must survive.
  EXPECT_GT(kept.size(), 128u * 1024u);
  EXPECT_TRUE(kept.starts_with(old_line));  // whole lines only
  // The time filter hides the old lines that were kept, so the single entry left is the install
  // just made, and it was not trimmed away.
  RunResult r = qrbadm({"--json", "--since=2002-01-01", "history", "C:"});
  Json doc = Json::parse(r.out);
  ASSERT_EQ(doc["entries"].size(), 1u);
  EXPECT_EQ(doc["entries"][0]["outcome"], "applied");
}

}  // namespace
}  // namespace qrb_e2e
