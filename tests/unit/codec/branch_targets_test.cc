#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "codec/branch_targets.h"
#include "codec/patch_format.h"
#include "crafted_patch.h"

// Code that moves between two builds changes every displacement reaching
// across the move; the patch maker predicts those from where the pieces
// went, and the applier makes the same predictions.
namespace qrb::tools {
namespace {

using support::le32;

struct PredictionCase {
  const char* name;
  std::string instruction;  // the opcode bytes before the displacement
};

class BranchTargetsTest : public ::testing::TestWithParam<PredictionCase> {};

// Old: the instruction at 0 reaches byte 100. New: 10 bytes were inserted
// at 50, so byte 100 is now at 110 and the displacement grows by 10.
TEST_P(BranchTargetsTest, DisplacementAcrossAMoveIsPredicted) {
  const std::string& op = GetParam().instruction;
  std::size_t field = op.size();
  std::int64_t next = static_cast<std::int64_t>(field) + 4;
  std::string old_bytes = op + le32(100 - next) + std::string(200, '\x90');
  std::vector<MappedAdd> adds = {{0, 0, 50}, {50, 60, old_bytes.size() - 50}};
  BranchTargets targets(old_bytes, adds);
  std::map<std::uint64_t, unsigned char> got;
  targets.for_each_prediction(0, 0, 50, [&](std::uint64_t k, unsigned char b) { got[k] = b; });
  std::string want = le32(110 - next);
  std::map<std::uint64_t, unsigned char> expected;
  for (std::size_t b = 0; b < 4; ++b)
    if (want[b] != old_bytes[field + b]) expected[field + b] = static_cast<unsigned char>(want[b]);
  EXPECT_EQ(got, expected);
  ASSERT_FALSE(expected.empty());
  // Both ends moved together: the displacement stays as it was.
  std::vector<MappedAdd> together = {{0, 7, old_bytes.size()}};
  BranchTargets same(old_bytes, together);
  std::size_t calls = 0;
  same.for_each_prediction(0, 7, old_bytes.size(), [&](std::uint64_t, unsigned char) { ++calls; });
  EXPECT_EQ(calls, 0u);
}

INSTANTIATE_TEST_SUITE_P(Forms, BranchTargetsTest,
                         ::testing::Values(PredictionCase{"call", "\xE8"}, PredictionCase{"jmp", "\xE9"},
                                           PredictionCase{"jcc", "\x0F\x84"},
                                           PredictionCase{"call_through_pointer", "\xFF\x15"},
                                           PredictionCase{"lea_rip", "\x48\x8D\x05"},
                                           PredictionCase{"mov_rip_no_rex", "\x8B\x05"}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(BranchTargetsTest, TargetOutsideEveryAddIsLeftAlone) {
  std::string old_bytes = "\xE8" + le32(1000) + std::string(100, '\x90');
  BranchTargets targets(old_bytes, {{0, 20, old_bytes.size()}});
  std::size_t calls = 0;
  targets.for_each_prediction(0, 20, old_bytes.size(), [&](std::uint64_t, unsigned char) { ++calls; });
  EXPECT_EQ(calls, 0u);
}

}  // namespace
}  // namespace qrb::tools
