// The hint that names the table line behind a drive that cannot be used.
#include <fcntl.h>
#include <unistd.h>

#include "codec/result_codes.h"
#include "real_platform_fixture.h"

namespace qrb {
namespace {

using testing_support::RealPlatformTest;

class DriveHintTest : public RealPlatformTest {
 protected:
  void SetUp() override {
    RealPlatformTest::SetUp();
    hints_ = open(tree_.path("hints").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(hints_, 0);
    options_.hint_out = hints_;
  }
  void TearDown() override {
    close(hints_);
    RealPlatformTest::TearDown();
  }
  std::string hints() const { return tree_.get("hints"); }

  int hints_ = -1;
};

// A drive is asked about again and again while a diskette is awaited; the
// administrator needs to read its line once.
TEST_F(DriveHintTest, EachUnusableDriveIsHintedOnce) {
  write_table("C: c\n# diskettes\nA: floppy removable\n");
  std::string table = tree_.path("drives.tbl");
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(p().set_default_drive(1), rc_drive_not_ready);
    EXPECT_EQ(p().set_default_drive(17), rc_invalid_drive);
    EXPECT_EQ(p().open_test("A:\\X.DLL"), rc_drive_not_ready);
    std::uint64_t bytes = 0;
    EXPECT_EQ(p().free_space(17, &bytes), rc_invalid_drive);
    bool opened = true;
    int fixed = 0;
    EXPECT_EQ(p().query_drive_kind('Z', &opened, &fixed), rc_invalid_drive);
    EXPECT_EQ(p().set_default_drive(3), rc_ok);
  }
  EXPECT_EQ(hints(), "unit_host: drive A: is mapped on line 3 of the drive table " + table +
                         " to " + tree_.path("floppy") +
                         ", which cannot be opened (No such file or directory)\n"
                         "unit_host: drive Q: is not in the drive table " + table + "\n"
                         "unit_host: drive Z: is not in the drive table " + table + "\n");
}

// A file where the directory should be is named with what the host said.
TEST_F(DriveHintTest, HintSaysWhyTheDirectoryCannotBeOpened) {
  tree_.put("plain", "not a directory");
  write_table("E: plain\n");
  EXPECT_NE(p().set_default_drive(5), rc_ok);
  EXPECT_EQ(hints(), "unit_host: drive E: is mapped on line 1 of the drive table " +
                         tree_.path("drives.tbl") + " to " + tree_.path("plain") +
                         ", which cannot be opened (Not a directory)\n");
}

}  // namespace
}  // namespace qrb
