/*
 * Checks what RealPlatform says about drives and the media in them: fixed or removable, free
 * space, volume label, and a medium swapped between calls. The drive table maps letters to host
 * directories, and a test writes its own table before its first p(). Drives are named by letter or
 * by a number counted from A = 1. Labels are checked from both sides, through the platform and as
 * the attribute on the host directory, which is why a label travels with the medium and not with
 * the letter.
 */
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "codec/result_codes.h"
#include "host_files.h"
#include "real_platform_fixture.h"

namespace qrb {
namespace {

using testing_support::RealPlatformTest;
using testing_support::TempTree;

using MediaTest = RealPlatformTest;

// The label a medium's directory holds; "<none>" without one.
std::string label_on(const std::string& host_dir) {
  return support::xattr_of(host_dir, "user.qrb.volume");
}

TEST_F(MediaTest, DriveKindFollowsTheTable) {
  tree_.make_dir("a");
  write_table("A: a removable\nC: c fixed\nB: nodisk removable\n");
  struct Case {
    char letter;
    bool opened;
    int fixed;
  };
  const Case cases[] = {
      {'A', true, 0},
      {'a', true, 0},
      {'C', true, 1},
      {'B', true, 0},  // no medium in it: still a diskette drive
      {'Q', false, -1},
      {'1', false, -1},
      {'\0', false, -1},
  };
  for (const Case& c : cases) {
    // Starting from the opposite of the expected value proves that the call writes the flag. The
    // -1 in fixed must survive where the drive is not opened, so an unknown letter leaves it
    // untouched.
    bool opened = !c.opened;
    int fixed = -1;
    p().query_drive_kind(c.letter, &opened, &fixed);
    EXPECT_EQ(opened, c.opened) << c.letter;
    EXPECT_EQ(fixed, c.fixed) << c.letter;
  }
}

// A directory on a file system with no block device under it (a tmpfs)
// cannot tell its kind, and counts as fixed.
TEST_F(MediaTest, DriveKindThatTheHostCannotTellIsFixed) {
  struct statvfs vfs;
  if (statvfs("/dev/shm", &vfs) != 0) GTEST_SKIP() << "no /dev/shm";
  TempTree shm("qrbkind", "/dev/shm");
  ASSERT_FALSE(shm.root().empty());
  // The table entry is an absolute path in quotes, which reaches outside the test's own tree.
  write_table("M: \"" + shm.root() + "\"\n");
  bool opened = false;
  int fixed = -1;
  EXPECT_EQ(p().query_drive_kind('M', &opened, &fixed), rc_ok);
  EXPECT_TRUE(opened);
  EXPECT_EQ(fixed, 1);
}

TEST_F(MediaTest, CapacityLimitsFreeSpaceByTheFilesOnTheMedium) {
  tree_.make_dir("a");
  tree_.make_dir("a/sub");
  tree_.put("a/one", "x");                         // 512
  tree_.put("a/sub/full", std::string(512, 'y'));  // 512
  tree_.put("a/sub/over", std::string(513, 'z'));  // 1024
  tree_.put("a/empty", "");                        // 0
  ASSERT_EQ(symlink("/etc/passwd", tree_.path("a/link").c_str()), 0);
  // Three letters share one directory, so the same files are weighed against three capacities.
  // Letter F's is 10 GiB, more than 32 bits can hold.
  write_table("A: a removable capacity=10000\nB: a capacity=1000\nF: a capacity=10737418240\nC: c\n");
  std::uint64_t bytes = 0;
  ASSERT_EQ(p().free_space(1, &bytes), rc_ok);
  // File sizes are rounded up to units of 512: 512 + 512 + 1024 + 0 = 2048, leaving 7952. The
  // symbolic link adds nothing, neither for itself nor for the file it points to.
  EXPECT_EQ(bytes, 10000u - 2048u);
  ASSERT_EQ(p().free_space(2, &bytes), rc_ok);
  // The files exceed this capacity of 1000, and the result stops at zero instead of wrapping round
  // as an unsigned difference would.
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(p().free_space(9, &bytes), rc_invalid_drive);

  // Without a capacity the host's count, which other programs change all the
  // time; and not cut to 32 bits.
  struct statvfs vfs;
  ASSERT_EQ(statvfs(tree_.root().c_str(), &vfs), 0);
  std::uint64_t host_free = std::uint64_t(vfs.f_bavail) * vfs.f_frsize;
  constexpr std::uint64_t gib = std::uint64_t(1) << 30;
  ASSERT_EQ(p().free_space(3, &bytes), rc_ok);
  EXPECT_LE(bytes, host_free + gib);
  // The margin is added to bytes and not taken from host_free, which would wrap round on a host
  // with less than 1 GiB free.
  EXPECT_GE(bytes + gib, host_free);
  if (host_free < 11 * gib) GTEST_SKIP() << "less than 11 GiB free on the host";
  ASSERT_EQ(p().free_space(6, &bytes), rc_ok);
  // Cut to 32 bits this would come out as 2 GiB - 2048, because 10 GiB modulo 4 GiB is 2 GiB.
  EXPECT_EQ(bytes, 10 * gib - 2048);
}

TEST_F(MediaTest, VolumeLabelIsStoredWithTheMedium) {
  // The first byte is the length and the characters follow it: 5, then "12VOL".
  unsigned char record[13] = {5, '1', '2', 'V', 'O', 'L', 0};
  ASSERT_EQ(p().set_volume_label(4, record), rc_ok);
  EXPECT_EQ(label_on(tree_.path("d")), "12VOL");
  std::string label;
  EXPECT_EQ(p().read_volume_label(4, &label), rc_ok);
  EXPECT_EQ(label, "12VOL");
  // A drive without a label is no error: the call succeeds and clears the text left from the drive
  // before.
  EXPECT_EQ(p().read_volume_label(3, &label), rc_ok);
  EXPECT_EQ(label, "");

  unsigned char too_long[13] = {12, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L'};
  // Twelve characters would fit the 13-byte record, yet the length is refused.
  EXPECT_EQ(p().set_volume_label(4, too_long), rc_invalid_parameter);
  unsigned char empty[13] = {0};
  ASSERT_EQ(p().set_volume_label(4, empty), rc_ok);
  // A length of zero removes the attribute; it does not store an empty label.
  EXPECT_EQ(label_on(tree_.path("d")), "<none>");
  EXPECT_EQ(p().set_volume_label(9, record), rc_invalid_drive);
}

// A user swaps diskettes by mounting another medium on the mapped directory;
// here the directory is a symbolic link pointed elsewhere between calls.
TEST_F(MediaTest, SwappedDisketteIsSeenAtTheNextCall) {
  tree_.make_dir("disk1");
  tree_.make_dir("disk2");
  tree_.put("disk1/module.log", "first");
  tree_.put("disk2/module.log", "second");
  ASSERT_EQ(symlink("disk1", tree_.path("a").c_str()), 0);
  write_table("A: a removable\nC: c\n");
  unsigned char record[13] = {3, 'O', 'N', 'E'};
  ASSERT_EQ(p().set_volume_label(1, record), rc_ok);
  ASSERT_EQ(p().set_current_directory("A:\\"), rc_ok);
  int rc = 0;
  EXPECT_EQ(read_all("A:module.log", &rc), "first");

  ASSERT_EQ(unlink(tree_.path("a").c_str()), 0);
  // The letter is still in the table but its directory is gone, so the drive counts as not ready
  // and not as invalid.
  EXPECT_EQ(p().open_test("A:\\module.log"), rc_drive_not_ready);
  EXPECT_EQ(p().set_default_drive(1), rc_drive_not_ready);
  ASSERT_EQ(symlink("disk2", tree_.path("a").c_str()), 0);
  // The same platform object must look the directory up anew; anything kept from the first medium
  // would give "first" or an error here.
  EXPECT_EQ(read_all("A:\\MODULE.LOG", &rc), "second");
  std::string label;
  EXPECT_EQ(p().read_volume_label(1, &label), rc_ok);
  EXPECT_EQ(label, "");
  // The first medium keeps its label while it is out of the drive.
  EXPECT_EQ(label_on(tree_.path("disk1")), "ONE");
}

}  // namespace
}  // namespace qrb
