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

// The scan's rule written out one position at a time, as the format
// describes it: what the applier finds must be exactly this, or patches
// made by other builds would be applied with other predictions.
std::vector<std::uint32_t> fields_by_rule(const std::string& old) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(old[i]); };
  auto op = [](unsigned char c) {
    return c == 0x8B || c == 0x89 || c == 0x8D || c == 0x3B || c == 0x39 || c == 0x85;
  };
  auto rip = [](unsigned char c) { return (c & 0xC7) == 0x05; };
  std::vector<std::uint32_t> fields;
  for (std::size_t i = 0; i + 5 <= old.size();) {
    std::size_t field = 0;
    if (b(i) == 0xE8 || b(i) == 0xE9)
      field = i + 1;
    else if ((b(i) == 0x0F && (b(i + 1) & 0xF0) == 0x80) || (b(i) == 0xFF && (b(i + 1) == 0x15 || b(i + 1) == 0x25)) ||
             (op(b(i)) && rip(b(i + 1))))
      field = i + 2;
    else if ((b(i) & 0xF0) == 0x40 && op(b(i + 1)) && rip(b(i + 2)))
      field = i + 3;
    if (field == 0 || field + 4 > old.size()) {
      ++i;
      continue;
    }
    fields.push_back(static_cast<std::uint32_t>(field));
    i = field + 4;
  }
  return fields;
}

// Bytes drawn from those the rule looks at, so that starts, near misses
// and overlapping candidates are dense, at every length around the
// sixteen-byte steps and the file's end.
std::string dense_code(std::size_t n, unsigned seed) {
  static const unsigned char alphabet[] = {0xE8, 0xE9, 0x0F, 0x80, 0x8F, 0x84, 0xFF, 0x15, 0x25, 0x8B,
                                           0x89, 0x8D, 0x3B, 0x39, 0x85, 0x05, 0x0D, 0x3D, 0x45, 0x48,
                                           0x4C, 0x40, 0x4F, 0x00, 0x90, 0xC3, 0x35, 0x1D};
  std::string out(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& c : out) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(alphabet[x % sizeof alphabet]);
  }
  return out;
}

TEST(BranchTargetsScanTest, FindsExactlyWhatTheRuleFinds) {
  std::vector<std::string> inputs;
  for (std::size_t n = 0; n <= 80; ++n)
    for (unsigned seed = 1; seed <= 6; ++seed) inputs.push_back(dense_code(n, seed * 100 + static_cast<unsigned>(n)));
  for (std::size_t n : {1000u, 4099u, 65536u, 300001u}) inputs.push_back(dense_code(n, static_cast<unsigned>(n)));
  // Plain random bytes, where starts are rare.
  std::string random(200000, '\0');
  std::uint32_t x = 7;
  for (char& c : random) x = x * 1103515245u + 12345u, c = static_cast<char>(x >> 24);
  inputs.push_back(random);
  // Each kind of start at each place of a sixteen-byte step and just
  // before the end, among bytes that begin nothing.
  for (const std::string& op : {std::string("\xE8"), std::string("\x0F\x85"), std::string("\xFF\x25"),
                                std::string("\x8B\x05"), std::string("\x48\x8D\x0D"), std::string("\x48\x8B\xC0")})
    for (std::size_t n = 1; n <= 64; ++n)
      for (std::size_t at = 0; at < n; ++at) {
        std::string bytes(n, '\x90');
        bytes.replace(at, std::min(op.size(), n - at), op);
        inputs.push_back(bytes);
      }
  for (const std::string& in : inputs)
    ASSERT_EQ(displacement_fields(in), fields_by_rule(in)) << in.size() << " bytes";
}

}  // namespace
}  // namespace qrb::tools
