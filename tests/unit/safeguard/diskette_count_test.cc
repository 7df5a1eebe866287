// The diskette judges that the installer's diskette phase and qrbadm's plan
// share: whether a copy fits on a diskette with so many bytes free, what
// is said where it does not, and how many empty diskettes the copies of a
// package take one after another.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "safeguard/diskette.h"

namespace qrb {
namespace {

struct RoomCase {
  const char* name;
  std::uint32_t base_size;
  std::uint64_t free_bytes;
  bool empty;
  const char* code;  // nullptr: it fits
  bool asks;
};

const RoomCase room_cases[] = {
    {"Below", 1023, 1024, true, nullptr, false},
    {"FillingItExactly", 1024, 1024, true, "module_too_big", false},
    {"LargerOnAnEmptyDiskette", 5000, 4096, true, "module_too_big", false},
    {"LargerOnADisketteWithACopy", 5000, 4096, false, "diskette_full", true},
    {"NothingFree", 0, 0, false, "diskette_full", true},
};

class DisketteRoomTest : public ::testing::TestWithParam<RoomCase> {};

TEST_P(DisketteRoomTest, FitsOrSaysWhy) {
  const RoomCase& c = GetParam();
  std::optional<Finding> f = judge_diskette_room("X.DLL", c.base_size, c.free_bytes, c.empty);
  ASSERT_EQ(f.has_value(), c.code != nullptr);
  if (!f) return;
  EXPECT_EQ(f->code, c.code);
  EXPECT_EQ(f->asks, c.asks);
  std::string lines = "Not enough room on this diskette for file, X.DLL.\n";
  if (c.empty)
    lines += "The file is larger than all the free space of this diskette: it needs " +
             std::to_string(std::uint64_t{c.base_size} + 1) + " bytes free, and the diskette has " +
             std::to_string(c.free_bytes) + ".\n";
  EXPECT_EQ(f->lines, lines);
}

INSTANTIATE_TEST_SUITE_P(Cases, DisketteRoomTest, ::testing::ValuesIn(room_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(DisketteRequestTest, IsTheInstallersQuestion) {
  Finding f = diskette_request("A:");
  EXPECT_EQ(f.code, "diskettes");
  EXPECT_TRUE(f.asks);
  EXPECT_EQ(f.lines, "Place ARCHIVE/BACKUP diskette in A: drive and press any key to continue\n");
}

struct CountCase {
  const char* name;
  std::uint64_t room;
  std::vector<DisketteCopy> copies;  // index, base size, size
  std::uint32_t diskettes;
  std::vector<std::size_t> too_big;
};

const CountCase count_cases[] = {
    {"None", 4096, {}, 0, {}},
    // 3072 + 1024 fill the first exactly; the third takes a second.
    {"RoundedTo512", 4096, {{0, 3000, 3000}, {1, 1000, 1000}, {2, 1100, 1100}}, 2, {}},
    // After 3584 of 4096, 512 are left: a module of 511 fits, of 512 not.
    {"LeftIsComparedAsTheInstallerDoes", 4096, {{0, 3500, 3500}, {1, 511, 511}}, 1, {}},
    {"LeftFilledExactlyTakesAnother", 4096, {{0, 3500, 3500}, {1, 512, 512}}, 2, {}},
    // The current size takes the room, the base size is what must fit.
    {"CurrentSizeTakesTheRoom", 4096, {{0, 100, 4000}, {1, 100, 100}}, 2, {}},
    {"TooBigIsNamedAndTakesNoDiskette", 4096, {{0, 4096, 4096}, {3, 10, 10}}, 1, {0}},
    {"OnlyTooBig", 1024, {{5, 1024, 1024}, {6, 2000, 2000}}, 0, {5, 6}},
};

class DisketteCountTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(DisketteCountTest, PacksTheCopiesInOrder) {
  const CountCase& c = GetParam();
  DisketteCount count = count_diskettes(c.copies, c.room);
  EXPECT_EQ(count.diskettes, c.diskettes);
  EXPECT_EQ(count.too_big, c.too_big);
}

INSTANTIATE_TEST_SUITE_P(Cases, DisketteCountTest, ::testing::ValuesIn(count_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace qrb
