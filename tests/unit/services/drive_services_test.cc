/*
 * Exercises the drive queries and file services against a fake platform that supplies the drives,
 * media and console. Apart from the plain conversions to a drive number and a volume name, a test
 * constructs the fake first, adds drives and files to it, and then calls the service. Results are
 * read from return values, output parameters, the fake's media or its captured output. Calls
 * expected to end the run go through run_until_end, which tells whether they ended and what was
 * printed.
 */
#include "services/drive_services.h"

#include <gtest/gtest.h>

#include "codec/result_codes.h"
#include "fake_platform.h"
#include "services/file_services.h"

namespace qrb {
namespace {

using support::FakePlatform;
using support::run_until_end;

// Nothing after the first character matters, and lower case counts as upper case. There is no
// range check: '1' is 49, so "1:" gives 49 - 64 = -15.
TEST(DriveServicesTest, DriveNumberUsesTheFirstCharacterOnly) {
  const struct {
    const char* argument;
    int number;
  } cases[] = {{"a:", 1}, {"A:", 1}, {"A:\\FIX", 1}, {"B:", 2}, {"z:", 26}, {"1:", '1' - 64}};
  for (const auto& c : cases) EXPECT_EQ(drive_number(c.argument), c.number) << c.argument;
}

// The result has 32 bits. Cut down to them, 2^32 + 100 free bytes would read as 100 and a nearly
// empty disk would look full; the largest value is returned instead.
TEST(DriveServicesTest, FreeSpaceClampsInsteadOfWrapping) {
  FakePlatform fake;
  fake.add_drive('D', false);
  fake.free_bytes = (std::uint64_t{1} << 32) + 100;
  EXPECT_EQ(free_space("D:"), 0xFFFFFFFFu);
  fake.free_bytes = 12345;
  EXPECT_EQ(free_space("D:"), 12345u);
}

TEST(DriveServicesTest, FreeSpaceOfADriveThatDoesNotAnswerIsZero) {
  FakePlatform fake;
  fake.free_bytes = 1 << 20;
  fake.add_drive('A', true);
  // The drive exists but holds no medium, so the megabyte set above must not be reported for it.
  fake.insert('A', nullptr);  // no diskette in it
  EXPECT_EQ(free_space("A:"), 0u);
}

TEST(DriveServicesTest, VolumeNames) {
  EXPECT_EQ(volume_name(12), "12VOL");
  EXPECT_EQ(volume_name(0), "0VOL");
  EXPECT_EQ(volume_name(1234567), "1234567VOL");
  EXPECT_EQ(volume_name(-5), "-5VOL");
}

TEST(DriveServicesTest, VolumeLabelRecordCarriesTheLength) {
  FakePlatform fake;
  fake.add_drive('A', true);
  EXPECT_EQ(set_volume_label("A:", "12VOL"), 0);
  EXPECT_EQ(fake.medium('A')->label, "12VOL");
  // Twelve characters, one more than the eleven a volume label can hold, are refused with a result
  // code.
  EXPECT_EQ(set_volume_label("A:", "123456789012"), rc_invalid_parameter);
}

// Drive Q was never added, so the query has nothing to open and answers 1, the value for a fixed
// disk.
TEST(DriveServicesTest, DriveThatCannotBeOpenedCountsAsFixed) {
  FakePlatform fake;
  EXPECT_EQ(is_fixed_drive('Q'), 1);
  fake.add_drive('A', true);
  EXPECT_EQ(is_fixed_drive_of("a:\\x"), 0);
}

TEST(DriveServicesTest, FailingDeviceQueryEndsTheRun) {
  FakePlatform fake;
  fake.add_drive('A', true);
  fake.drive_query_result = rc_general_failure;
  bool fixed = false;
  auto ending = run_until_end(&fake, [&] { return drive_kind("A:", &fixed); });
  EXPECT_TRUE(ending.ended);
  EXPECT_EQ(ending.output, "DiskQuery error = 31\n");
  // The plain query cannot end anything: it takes the drive for a fixed disk.
  EXPECT_EQ(is_fixed_drive('A'), 1);
}

// Counts bytes as they lie on the disk: "a\r\nb\n" has 5, although reading it as text would give 4
// characters. A missing file gives result 1.
TEST(FileServicesTest, FileSizeIsTheStoredLength) {
  FakePlatform fake;
  fake.add_drive('C', false);
  fake.put('C', "E", "");
  fake.put('C', "L", "a\r\nb\n");
  std::int64_t size = -1;
  EXPECT_EQ(file_size("E", &size), 0);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(file_size("L", &size), 0);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(file_size("MISSING", &size), 1);
}

TEST(FileServicesTest, CheckLevelSizeEndsWhenTheSizeCannotBeRead) {
  FakePlatform fake;
  fake.add_drive('C', false);
  fake.put('C', "X", "1234");
  // Set to the opposite of the expected answer, so a call that left it untouched would fail the
  // test.
  bool differs = true;
  EXPECT_FALSE(check_level_size("C:\\X", 4, &differs).ends());
  EXPECT_FALSE(differs);
  EXPECT_FALSE(check_level_size("C:\\X", 5, &differs).ends());
  EXPECT_TRUE(differs);
  auto ending = run_until_end(&fake, [&] { return check_level_size("C:\\NONE", 4, &differs); });
  EXPECT_TRUE(ending.ended);
  EXPECT_EQ(ending.output, "Could not get file size of C:\\NONE. Program ended. \n");
}

// The kept copy, 4 bytes long like the given base size, replaces the module and is also placed in
// the archive directory. Result 1 reports that both were done. The paths differ in letter case
// from those in the call, so names must match with case folded.
TEST(FileServicesTest, DexoRescueBringsBackTheSystemsBaseCopy) {
  FakePlatform fake;
  fake.add_drive('C', false);
  fake.put('C', "qrb/archive/qrb/dll/dexo.dll", "BASE");
  fake.put('C', "QRB/DLL/DEXO.DLL", "NEWER");
  fake.make_dir('C', "archive");
  EXPECT_EQ(restore_dexo_base("C:", 4, "C:\\QRB\\DLL\\DEXO.DLL", "DEXO.DLL"), 1);
  ASSERT_NE(fake.file('C', "QRB/DLL/DEXO.DLL"), nullptr);
  EXPECT_EQ(fake.file('C', "QRB/DLL/DEXO.DLL")->content, "BASE");
  ASSERT_NE(fake.file('C', "archive/dexo.dll"), nullptr);
  EXPECT_EQ(fake.file('C', "archive/dexo.dll")->content, "BASE");
}

TEST(FileServicesTest, DexoRescueTouchesNothingWhenItCannot) {
  FakePlatform fake;
  fake.add_drive('C', false);
  fake.put('C', "qrb/archive/qrb/dll/dexo.dll", "BASE");
  fake.put('C', "M", "NEWER");
  fake.make_dir('C', "archive");
  EXPECT_EQ(restore_dexo_base("C:", 4, "C:\\M", "other.dll"), 0);   // another module
  EXPECT_EQ(restore_dexo_base("C:", 9, "C:\\M", "dexo.dll"), 0);    // copy not at base level
  // Erased last, because the two calls above must fail for their own reasons, the module's name
  // and a size of 4 against 9, while the copy is still there.
  fake.medium('C')->files.erase("qrb/archive/qrb/dll/dexo.dll");
  EXPECT_EQ(restore_dexo_base("C:", 4, "C:\\M", "dexo.dll"), 0);    // no copy kept
  ASSERT_NE(fake.file('C', "M"), nullptr);
  EXPECT_EQ(fake.file('C', "M")->content, "NEWER");
  EXPECT_EQ(fake.file('C', "archive/dexo.dll"), nullptr);
}

}  // namespace
}  // namespace qrb
