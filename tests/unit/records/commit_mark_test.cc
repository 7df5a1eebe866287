/*
 * Checks the commit mark, a small file that names the last package whose installation was
 * completed, and the directory names for kept module levels. is_committed is tested as a pure
 * function of a package, a mark and the log's package numbers. The file functions are tested on a
 * fake platform, where a missing mark reads as 0 and a damaged one as -1, the two values that the
 * table of cases treats as covering nothing.
 */
#include "records/commit_mark.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/kept_level.h"
#include "fake_platform.h"
#include "record_files.h"

namespace qrb {
namespace {

using support::FakePlatform;

// One question to is_committed: whether package pak counts as committed when the mark names
// package mark and the log has this order. The name becomes the test's name, so it must be unique
// and hold only letters, digits or underscores.
struct CommittedCase {
  const char* name;
  std::int32_t pak;
  std::int32_t mark;
  std::vector<std::int32_t> log;  // the package of every record, in file order
  bool committed;
};

// The mark covers its package and every package whose records begin before
// its last one; the order of the log decides, not the numbers.
const CommittedCase committed_cases[] = {
    {"TheMarkedPackage", 1002, 1002, {1001, 1002, 1003}, true},
    {"AnEarlierPackage", 1001, 1002, {1001, 1002, 1003}, true},
    {"ALaterPackage", 1003, 1002, {1001, 1002, 1003}, false},
    {"ALowerNumberInstalledLater", 12, 1002, {1001, 1002, 12}, false},
    {"AHigherNumberInstalledEarlier", 1500, 20, {1500, 20}, true},
    {"BegunBeforeTheMarksLastRecord", 1003, 1002, {1002, 1003, 1002}, true},
    {"NoMark", 1001, 0, {1001}, false},
    {"ADamagedMark", 1001, -1, {1001}, false},
    {"AMarkOfAPackageTheLogDoesNotName", 1001, 1500, {1001, 1002}, false},
    {"APackageTheLogDoesNotName", 1400, 1002, {1001, 1002}, false},
};

class CommittedTest : public ::testing::TestWithParam<CommittedCase> {};

TEST_P(CommittedTest, FollowsTheOrderOfTheLog) {
  const CommittedCase& c = GetParam();
  // For instance, with the log 1002, 1003, 1002 and the mark 1002, package 1003 begins at index 1,
  // before the mark's last record at index 2, and is covered.
  EXPECT_EQ(is_committed(c.pak, c.mark, c.log), c.committed);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommittedTest, ::testing::ValuesIn(committed_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(CommitMarkTest, ReadsBackWhatItWroteAndRefusesAnythingElse) {
  FakePlatform fake;
  fake.add_drive('C', false);
  fake.make_dir('C', "QRB/INSTALL");
  const std::string path = "C:\\QRB\\INSTALL\\LOGU001.CMT";
  EXPECT_EQ(read_commit_mark(path), 0) << "no mark, nothing committed";
  ASSERT_EQ(write_commit_mark(path, 1234), 0);
  // Four letters and the number in four bytes, lowest first: 1234 is 0x04D2, stored as D2 04 00
  // 00.
  EXPECT_EQ(fake.file('C', "QRB/INSTALL/LOGU001.CMT")->content, std::string("QCMT\xd2\x04\0\0", 8));
  EXPECT_EQ(read_commit_mark(path), 1234);
  // In turn: the number is missing, one byte is too many, the leading letters differ, and the
  // number itself is -1.
  for (const std::string& damaged : {std::string("QCMT"), std::string("QCMT\xd2\x04\0\0\0", 9),
                                     std::string("QBOT\xd2\x04\0\0", 8), std::string("QCMT\xff\xff\xff\xff", 8)}) {
    fake.put('C', "QRB/INSTALL/LOGU001.CMT", damaged);
    EXPECT_EQ(read_commit_mark(path), -1) << support::hex(damaged);
  }
}

TEST(KeptLevelTest, NamesTheLevelBesideItsBackupCopy) {
  // The level's directory goes between the backup directory and the module's name, with the rest
  // of the path kept as spelled.
  EXPECT_EQ(kept_level_path("D:\\BACKUP\\X.DLL", 1234), "D:\\BACKUP\\PAK1234\\X.DLL");
  EXPECT_EQ(kept_level_directory("d:\\backup\\MY LIB.DLL", 7), "d:\\backup\\PAK7");
  // The form is PAK in any case followed by digits up to the end of the name.
  for (const char* name : {"PAK1", "pak0012", "Pak1234"}) EXPECT_TRUE(has_kept_level_form(name)) << name;
  for (const char* name : {"PAK", "PAK12.DLL", "PAKX", "XPAK12", "PAK1 ", "PAK12.SHA"})
    EXPECT_FALSE(has_kept_level_form(name)) << name;
}

}  // namespace
}  // namespace qrb
