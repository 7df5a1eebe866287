// The judges of the safeguard steps over the fake platform: each reads the
// drives, prints nothing, ends nothing, and returns what the step would
// stop at, with the lines the step prints for it.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "fake_platform.h"
#include "record_files.h"
#include "records/finding.h"
#include "records/tables.h"
#include "safeguard/archive.h"
#include "safeguard/diskette.h"
#include "services/drive_services.h"

namespace qrb {
namespace {

// One row of the table: stage changes the drives after SetUp has run, judge is called next, and
// code and lines are what the finding must hold. An empty code means that no finding may come
// back.
struct JudgeCase {
  const char* name;
  std::function<void(support::FakePlatform*)> stage;
  std::function<std::optional<Finding>()> judge;
  std::string code;   // "" when nothing stops
  std::string lines;
  // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
  // raw bytes of the struct.
  friend void PrintTo(const JudgeCase& c, std::ostream* os) { *os << c.name; }
};

// The base size 6 is the length of "x base", the content SetUp gives the module, so the unstaged
// module counts as being at base level.
LogRecord x_record() {
  LogRecord r = support::log_record("X.DLL", "\\QRB\\DLL", 1234);
  r.base_size = 6;
  return r;
}

// The directory is named without a drive, so the default drive decides where it is looked for. It
// is set here, inside the judge, because the fake platform of the running test must already exist.
std::optional<Finding> archive_directory() {
  set_default_drive("D:");
  return judge_safeguard_directory("\\ARCHIVE");
}

// Compares the module with the copy already in the archive, if there is one. An equal copy may
// stay and be used; a different one stops the step.
std::optional<Finding> copy_slot() {
  return judge_archive_copy_slot("C:\\QRB\\DLL\\X.DLL", "D:\\ARCHIVE\\X.DLL", Medium::fixed_disk);
}

// Goes by the size in the record: "x changed" has 9 bytes against the base size 6, so that case is
// stopped.
std::optional<Finding> base_level() {
  return judge_base_level(x_record(), "C:", "C:\\QRB\\DLL\\X.DLL");
}

const JudgeCase judge_cases[] = {
    {"ArchiveDirectoryThere", [](support::FakePlatform* f) { f->make_dir('D', "ARCHIVE"); },
     archive_directory, "", ""},
    {"ArchiveDirectoryToBeMade", [](support::FakePlatform*) {}, archive_directory, "", ""},
    {"ArchiveDirectoryIsAFile", [](support::FakePlatform* f) { f->put('D', "ARCHIVE", "file"); },
     archive_directory, "archive_directory",
     "Could not create \\ARCHIVE directory. Program ended.\n"},
    {"NoArchiveCopyYet", [](support::FakePlatform* f) { f->make_dir('D', "ARCHIVE"); }, copy_slot,
     "", ""},
    {"ArchiveCopyEqualToTheModule",
     [](support::FakePlatform* f) { f->put('D', "ARCHIVE/X.DLL", "x base"); }, copy_slot, "", ""},
    {"ArchiveCopyOfAnotherSystem",
     [](support::FakePlatform* f) { f->put('D', "ARCHIVE/X.DLL", "other"); }, copy_slot,
     "foreign_archive_copy",
     "The archive copy D:\\ARCHIVE\\X.DLL differs from C:\\QRB\\DLL\\X.DLL.\n"
     "It may be the base level of another system: it is kept, and C:\\QRB\\DLL\\X.DLL is not "
     "changed. Program ended.\n"},
    {"ModuleAtItsBaseSize", [](support::FakePlatform*) {}, base_level, "", ""},
    {"ModuleOfAnotherSize",
     [](support::FakePlatform* f) { f->put('C', "QRB/DLL/X.DLL", "x changed"); }, base_level,
     "not_base_level",
     std::string(24, ' ') + "**WARNING**\n" +
         "The file C:\\QRB\\DLL\\X.DLL is not at QRB 2.1 GA level.\n"
         "There is no record of a previous fix to the file. \n"
         "1) Backup the current C:\\QRB\\DLL\\X.DLL module. \n"
         "2) Copy the GA-level QRB 2.1 X.DLL module to this path.\n"
         "3) Re-install the PJ01234 fix.\n"},
};

class SafeguardJudgeTest : public ::testing::TestWithParam<JudgeCase> {
 protected:
  // The starting state for every case: a module at base level on C and an empty drive D. A stage
  // that puts the same path again replaces the module.
  void SetUp() override {
    fake_.add_drive('C', false);
    fake_.add_drive('D', false);
    fake_.put('C', "QRB/DLL/X.DLL", "x base");
  }
  support::FakePlatform fake_;
};

TEST_P(SafeguardJudgeTest, ReturnsWhatStopsAndPrintsNothing) {
  const JudgeCase& c = GetParam();
  c.stage(&fake_);
  std::optional<Finding> found = c.judge();
  // Looked at before the finding, since a judge must leave the printing to its caller even when it
  // has something to report.
  EXPECT_EQ(fake_.output, "");
  // An assertion rather than an expectation: a wrong presence ends the case here, and the block
  // below runs just for cases that expect a finding.
  ASSERT_EQ(found.has_value(), !c.code.empty());
  if (found) {
    EXPECT_EQ(found->code, c.code);
    EXPECT_FALSE(found->asks);
    EXPECT_EQ(found->lines, c.lines);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SafeguardJudgeTest, ::testing::ValuesIn(judge_cases),
                         [](const auto& param_info) {
                           // The name becomes part of the test's name, so it must be unique in the
                           // table and made of letters, digits or underscores.
                           return std::string(param_info.param.name);
                         });

// The installer's comparison: a copy that would fill the diskette exactly
// does not go onto it.
TEST(DisketteRoomTest, ModuleFitsOnlyBelowTheFreeBytes) {
  // The comparison is strict: 1023 bytes go into 1024 free ones, 1024 do not, and an empty module
  // still needs one free byte.
  EXPECT_TRUE(fits_on_diskette(1023, 1024));
  EXPECT_FALSE(fits_on_diskette(1024, 1024));
  EXPECT_FALSE(fits_on_diskette(1025, 1024));
  EXPECT_TRUE(fits_on_diskette(0, 1));
}

}  // namespace
}  // namespace qrb
