#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "patch/diff_scan.h"
#include "patch/suffix_index.h"
#include "tool_test_support.h"

// The maker's choice of matches segment by segment: the suffix arrays are
// built only when some segment's long matches leave much changed, and the
// pieces, whichever way each segment took, cover the new file in order.
namespace qrb::tools {
namespace {

struct Pair {
  std::string old_bytes, new_bytes;
};

// Short routines strung together in a random order.
std::string strung(const std::vector<std::string>& routines, std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out;
  while (out.size() < size) out += routines[gen() % routines.size()];
  out.resize(size);
  return out;
}

std::vector<std::string> routines_of(unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<std::string> routines;
  for (int i = 0; i < 3000; ++i) routines.push_back(random_bytes(8 + gen() % 40, seed + static_cast<unsigned>(i)));
  return routines;
}

constexpr std::uint64_t segment = std::uint64_t{128} << 10;

struct ChoiceCase {
  const char* name;
  Pair (*pair)();
  std::size_t want_builds;  // times the suffix arrays are asked for
  bool all_long;            // every segment keeps its long matches
};

class SegmentChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

// Replays the pieces over the old and new file: every add copies old
// bytes that exist, and the pieces cover the new file exactly, none empty.
void expect_cover(const std::vector<Piece>& pieces, const Pair& p) {
  std::uint64_t at = 0;
  for (const Piece& piece : pieces) {
    EXPECT_GT(piece.add_len + piece.extra_len, 0u);
    EXPECT_LE(piece.old_pos + piece.add_len, p.old_bytes.size());
    at += piece.add_len + piece.extra_len;
  }
  EXPECT_EQ(at, p.new_bytes.size());
}

TEST_P(SegmentChoiceTest, BuildsTheFullIndexOnlyWhereItPays) {
  const ChoiceCase& c = GetParam();
  const Pair p = c.pair();
  std::size_t builds = 0;
  auto full_index = [&]() -> std::unique_ptr<MatchIndex> {
    ++builds;
    return std::make_unique<SuffixIndex>(p.old_bytes, 1, 2);
  };
  std::vector<Piece> pieces;
  SegmentChoices choices;
  std::string error;
  ASSERT_TRUE(choose_pieces(p.old_bytes, MemorySource(p.new_bytes), 3, segment, full_index, &pieces, &choices,
                            &error))
      << error;
  EXPECT_EQ(builds, c.want_builds);
  EXPECT_EQ(choices.segments, (p.new_bytes.size() + segment - 1) / segment);
  EXPECT_EQ(choices.long_kept + choices.long_chosen + choices.scanned, choices.segments);
  if (c.all_long) {
    EXPECT_EQ(choices.long_kept, choices.segments);
  } else {
    EXPECT_GT(choices.scanned, 0u);
  }
  expect_cover(pieces, p);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, SegmentChoiceTest,
    ::testing::Values(
        // A few bytes changed here and there: long matches cover it all.
        ChoiceCase{"lightly_edited",
                   [] {
                     std::string old_bytes = strung(routines_of(3), std::size_t{1} << 20, 4);
                     return Pair{old_bytes, edited(old_bytes, 40, 5)};
                   },
                   0, true},
        // The old routines in another order: most matches are shorter than
        // a block, and only the suffix arrays find them.
        ChoiceCase{"reordered",
                   [] {
                     std::vector<std::string> routines = routines_of(6);
                     return Pair{strung(routines, std::size_t{1} << 20, 7), strung(routines, std::size_t{1} << 20, 8)};
                   },
                   1, false},
        // The new file holds more than the old one: the long matches' pass
        // and the scan alike run to its end.
        ChoiceCase{"grown",
                   [] {
                     std::vector<std::string> routines = routines_of(9);
                     std::string old_bytes = strung(routines, std::size_t{600} << 10, 10);
                     return Pair{old_bytes, old_bytes + strung(routines, std::size_t{500} << 10, 11)};
                   },
                   1, false},
        ChoiceCase{"empty_new_file",
                   [] { return Pair{strung(routines_of(12), std::size_t{300} << 10, 13), std::string()}; }, 0,
                   true}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace qrb::tools
