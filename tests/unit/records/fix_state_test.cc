/*
 * Checks the decision taken before an installation starts: whether the package may go on at all,
 * and which modules an interrupted earlier run already brought to the new level. The first test
 * feeds package numbers to judge and sorts the ending by its message. The NewLevelTest cases put
 * modules and a work copy of the log on a fake drive and read the resulting flags through
 * is_at_new_level. check_fix_state reads the work copy from disk itself, whereas judge_fix_state
 * takes the records already in tables.log_copy.
 */
#include "records/fix_state.h"

#include <gtest/gtest.h>

#include "record_files.h"

#include "records/tables.h"
#include "fake_platform.h"
#include "services/text_stream.h"

namespace qrb {
namespace {

using support::log_file;
using support::log_record;

// The directory of the modules these records name.
constexpr const char* dll = "\\QRB\\DLL";

using support::FakePlatform;
using support::run_until_end;

// The ways a check can end: the run goes on, or it stops with one of two messages, for a single
// fix or for a cumulative package.
enum class Outcome { accepted, single_fix_installed, cumulative_refused };

// Runs the check for a manifest of one module that belongs to the package and a log reduced to its
// package numbers, then tells the outcome from what was printed.
Outcome judge(std::uint32_t package, std::vector<std::int32_t> installed) {
  FakePlatform fake;
  fake.add_drive('C', false);
  fake.make_dir('C', "QRB/INSTALL");
  Installation tables;
  tables.manifest_header.entry_count = 1;
  set_field(tables.manifest_entries[0].module_name, "A.DLL");
  tables.manifest_entries[0].pak_num = static_cast<std::int32_t>(package);
  for (std::int32_t pak : installed) tables.install_log_pak_nums.push_back(pak);
  std::vector<bool> at_new_level;
  auto ending = run_until_end(&fake, [&] { return check_fix_state("C:", &tables, &at_new_level); });
  if (!ending.ended) {
    // Going on must also be silent, so a message without an ending fails here.
    EXPECT_EQ(ending.output, "");
    return Outcome::accepted;
  }
  // One phrase picks the message; the full text is then compared, so a change of wording still
  // fails the test.
  if (ending.output.find("already applied") != std::string::npos) {
    EXPECT_EQ(ending.output,
              "The fix package you are installing is already applied on your\n"
              "QRB 2.1 system. Current fix package includes what you are now trying\n"
              "to install. Program ended.\n");
    return Outcome::cumulative_refused;
  }
  EXPECT_EQ(ending.output,
            "                       **WARNING**\n"
            "Your LOGU001.QRB file indicates that this fix is already installed.\n"
            "Program ended.\n");
  return Outcome::single_fix_installed;
}

// Numbers below 1000 are cumulative: one is refused when the log has the same or a higher number
// below 1000, so 5 is stopped by 7 but not by 3, 1000 or 2000. From 1000 on a package is stopped
// by its own number alone, so 1234 passes beside 1235. Package 0 is accepted even when the log has
// 0.
TEST(FixStateTest, InstalledPackagesAreRefused) {
  const struct {
    std::uint32_t package;
    std::vector<std::int32_t> installed;
    Outcome outcome;
  } cases[] = {
      {5, {5}, Outcome::cumulative_refused},
      {5, {7}, Outcome::cumulative_refused},
      {5, {3, 1000, 2000}, Outcome::accepted},
      {1234, {1234}, Outcome::single_fix_installed},
      {1234, {1235, 5}, Outcome::accepted},
      {999, {999}, Outcome::cumulative_refused},
      {999, {1000}, Outcome::accepted},
      {1000, {999}, Outcome::accepted},
      {1000, {1000}, Outcome::single_fix_installed},
      {0, {0, 5, 1000}, Outcome::accepted},
      {5, {-1}, Outcome::accepted},  // 0xFFFFFFFF compared unsigned is no cumulative package
  };
  for (const auto& c : cases) EXPECT_EQ(judge(c.package, c.installed), c.outcome) << c.package;
}

// Two modules of package 7 or 0 whose new size is 4 bytes, on a drive with an empty install
// directory. A module's content is therefore chosen by length: "new!" is at the new size, "old"
// with 3 bytes and "12345" with 5 are not.
class NewLevelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tables_.manifest_header.entry_count = 2;
    set_field(tables_.manifest_entries[0].module_name, "A.DLL");
    set_field(tables_.manifest_entries[1].module_name, "B.DLL");
    tables_.manifest_entries[0].pak_num = 7;
    tables_.manifest_header.level_sizes[0] = 4;
    tables_.manifest_header.level_sizes[1] = 4;
    fake.add_drive('C', false);
    fake.make_dir('C', "QRB/INSTALL");
  }
  FakePlatform fake;
  std::vector<bool> at_new_level_;
  Installation tables_;
};

TEST_F(NewLevelTest, ModuleAtItsNewSizeIsMarked) {
  fake.put('C', "QRB/DLL/a.dll", "new!");
  fake.put('C', "QRB/DLL/B.DLL", "old");
  // The last two records name modules that are neither on the drive nor in the manifest; they must
  // be passed over without ending the program.
  fake.put('C', "QRB/INSTALL/LOGU001.BAK",
      log_file({log_record("a.dll", dll, 7), log_record("B.DLL", dll, 7),
                log_record("GONE.DLL", dll, 7), log_record("Z.DLL", dll, 7)}));
  // The file is found as a.dll and asked for as A.DLL, so names are matched without regard to
  // case.
  EXPECT_FALSE(check_fix_state("C:", &tables_, &at_new_level_).ends());
  EXPECT_EQ(is_at_new_level(tables_, at_new_level_, "A.DLL"), 1);
  EXPECT_EQ(is_at_new_level(tables_, at_new_level_, "B.DLL"), 0);
  LogRecord work = log_record("A.DLL", "\\ELSEWHERE", 7);
  // The work record takes over the name and path from the earlier record of the same module,
  // replacing the path it was given.
  refresh_record(tables_.log_copy, &work);
  EXPECT_EQ(field_text(work.module_name), "a.dll");  // the earlier record, as it was written
  EXPECT_EQ(field_text(work.pathname), "\\QRB\\DLL");
}

TEST_F(NewLevelTest, TheLaterOfTwoRecordsDecides) {
  fake.put('C', "QRB/DLL/A.DLL", "new!");
  fake.put('C', "OTHER/A.DLL", "12345");
  fake.put('C', "QRB/INSTALL/LOGU001.BAK",
           log_file({log_record("A.DLL", dll, 7), log_record("A.DLL", "\\OTHER", 7)}));
  EXPECT_FALSE(check_fix_state("C:", &tables_, &at_new_level_).ends());
  // The first record leads to the 4-byte file and would mark the module; the second leads to the
  // 5-byte one, and its answer stands.
  EXPECT_EQ(is_at_new_level(tables_, at_new_level_, "A.DLL"), 0);
}

// The installer reads the work copy once, before the log; the judgement
// works from those records and does not look for the file again.
TEST_F(NewLevelTest, JudgementUsesTheWorkCopyAlreadyRead) {
  fake.put('C', "QRB/DLL/A.DLL", "new!");
  fake.put('C', "QRB/DLL/B.DLL", "new!");
  tables_.log_copy = {log_record("A.DLL", dll, 7)};
  EXPECT_EQ(judge_fix_state("C:", &tables_, &at_new_level_), std::nullopt);
  EXPECT_EQ(is_at_new_level(tables_, at_new_level_, "A.DLL"), 1);
  // B.DLL has the new size too, but no record in the work copy names it: size alone does not mark
  // a module.
  EXPECT_EQ(is_at_new_level(tables_, at_new_level_, "B.DLL"), 0);
  EXPECT_EQ(tables_.log_copy.size(), 1u);
  EXPECT_EQ(fake.file('C', "QRB/INSTALL/LOGU001.BAK"), nullptr);
}

TEST_F(NewLevelTest, WorkCopyAlreadyInTheLogIsDeletedAndMarksNothing) {
  fake.put('C', "QRB/DLL/A.DLL", "new!");
  tables_.install_log = {log_record("A.DLL", dll, 5), log_record("A.DLL", dll, 6)};
  tables_.install_log_pak_nums = {5, 6};
  // The work copy's one record equals the log's last, as after a run that merged its records but
  // stopped before deleting the copy.
  fake.put('C', "QRB/INSTALL/LOGU001.BAK", log_file({log_record("A.DLL", dll, 6)}));
  EXPECT_FALSE(check_fix_state("C:", &tables_, &at_new_level_).ends());
  // The module has the new size, yet it stays unmarked because its record belongs to a finished
  // run.
  EXPECT_EQ(is_at_new_level(tables_, at_new_level_, "A.DLL"), 0);
  EXPECT_EQ(fake.file('C', "QRB/INSTALL/LOGU001.BAK"), nullptr);
}

// The patch loop leaves the module's directory current; the work copy is
// named in full, so a file of its name there is never taken for it.
TEST_F(NewLevelTest, WorkCopyIsTheInstallDirectorysWhateverIsCurrent) {
  fake.put('C', "QRB/DLL/A.DLL", "new!");
  fake.put('C', "QRB/DLL/LOGU001.BAK", "a user's file");
  tables_.install_log = {log_record("A.DLL", dll, 6)};
  tables_.install_log_pak_nums = {6};
  tables_.log_copy = {log_record("A.DLL", dll, 6)};
  fake.put('C', "QRB/INSTALL/LOGU001.BAK", log_file(tables_.log_copy));
  // With this directory current, a work copy named without its path would resolve to the user's
  // file, and that file would be the one deleted.
  ASSERT_EQ(fake.set_current_directory("C:\\QRB\\DLL"), 0);
  EXPECT_EQ(judge_fix_state("C:", &tables_, &at_new_level_), std::nullopt);
  EXPECT_EQ(fake.file('C', "QRB/INSTALL/LOGU001.BAK"), nullptr);
  ASSERT_NE(fake.file('C', "QRB/DLL/LOGU001.BAK"), nullptr);
  EXPECT_EQ(fake.file('C', "QRB/DLL/LOGU001.BAK")->content, "a user's file");
}

}  // namespace
}  // namespace qrb
