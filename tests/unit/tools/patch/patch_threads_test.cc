#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/patch_apply.h"
#include "patch/diff_scan.h"
#include "patch/patch_make.h"
#include "tool_test_support.h"

// The patch maker scans the new file in segments on several threads. The
// patch must not depend on how many, nor on the machine: the same bytes at
// 1, 2, 4 threads and at the default, which follows the host's processors.
namespace {

using qrb::tools::MakeOptions;
using qrb::tools::MemorySource;

// Module-like bytes: a few thousand short random "routines" strung together
// in a random order, so that most stretches of the file occur several times
// and the scan has to choose between matches, as it does on machine code.
std::string routine_soup(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<std::string> routines;
  for (int i = 0; i < 3000; ++i) routines.push_back(random_bytes(16 + gen() % 240, seed + 1 + static_cast<unsigned>(i)));
  std::string out;
  while (out.size() < size) out += routines[gen() % routines.size()];
  out.resize(size);
  return out;
}

std::string le32(std::uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
  return out;
}

// Two builds of a program: routines made of a small stock of instruction
// sequences (so equal stretches abound and many old places match a new
// stretch equally well), calling one another with 32-bit displacements,
// padded with zeros to 16 bytes; the new build grows, shrinks and drops a
// few routines, which moves the ones after them and changes every call
// across the move.
struct Program {
  std::string old_build, new_build;
};

Program program(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<std::string> stock;
  for (int i = 0; i < 400; ++i) stock.push_back(random_bytes(3 + gen() % 14, seed * 1000 + static_cast<unsigned>(i)));
  struct Routine {
    std::vector<int> pieces;  // a stock index, or -1 - callee for a call
  };
  std::vector<Routine> routines;
  for (std::size_t bytes = 0; bytes < size;) {
    Routine r;
    for (int n = 4 + static_cast<int>(gen() % 24); n > 0; --n) {
      int piece = gen() % 5 == 0 ? -1 - static_cast<int>(gen() % 60000) : static_cast<int>(gen() % stock.size());
      r.pieces.push_back(piece);
      bytes += piece < 0 ? 5 : stock[static_cast<std::size_t>(piece)].size();
    }
    routines.push_back(r);
  }
  auto build = [&](const std::vector<Routine>& rs) {
    std::vector<std::size_t> start;
    std::size_t pos = 0;
    for (const Routine& r : rs) {
      start.push_back(pos);
      for (int p : r.pieces) pos += p < 0 ? 5 : stock[static_cast<std::size_t>(p)].size();
      pos = (pos + 15) & ~std::size_t{15};
    }
    std::string out;
    for (std::size_t i = 0; i < rs.size(); ++i) {
      for (int p : rs[i].pieces) {
        if (p >= 0) {
          out += stock[static_cast<std::size_t>(p)];
          continue;
        }
        std::size_t callee = static_cast<std::size_t>(-1 - p) % rs.size();
        out += "\xE8" + le32(static_cast<std::uint32_t>(start[callee] - (out.size() + 5)));
      }
      out.append(((out.size() + 15) & ~std::size_t{15}) - out.size(), '\0');
    }
    return out;
  };
  std::vector<Routine> changed = routines;
  for (int e = 0; e < 60; ++e) {
    Routine& r = changed[gen() % changed.size()];
    switch (gen() % 3) {
      case 0: r.pieces.push_back(static_cast<int>(gen() % stock.size())); break;
      case 1: r.pieces.erase(r.pieces.begin()); break;
      default: r.pieces[gen() % r.pieces.size()] = static_cast<int>(gen() % stock.size()); break;
    }
  }
  changed.erase(changed.begin() + static_cast<std::ptrdiff_t>(gen() % changed.size()));
  return {build(routines), build(changed)};
}

std::string make(const std::string& old_bytes, const std::string& new_bytes, unsigned threads,
                 std::uint64_t segment_bytes, std::size_t index_parts = 0,
                 std::uint64_t long_matches_from = MakeOptions{}.long_matches_from,
                 qrb::tools::SegmentChoices* choices = nullptr) {
  MakeOptions options;
  options.threads = threads;
  options.segment_bytes = segment_bytes;
  options.index_parts = index_parts;
  options.long_matches_from = long_matches_from;
  options.choices = choices;
  std::string patch, error;
  EXPECT_TRUE(qrb::tools::make_patch(old_bytes, MemorySource(new_bytes), options, &patch, &error)) << error;
  return patch;
}

struct ThreadCase {
  const char* name;
  Program (*pair)();
  std::uint64_t segment_bytes;  // 0: the maker's own choice
  std::size_t index_parts;      // 0: the maker's own choice
};

class PatchThreadsTest : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(PatchThreadsTest, SamePatchWhateverTheThreadCount) {
  const ThreadCase& c = GetParam();
  const Program p = c.pair();
  std::string one = make(p.old_build, p.new_build, 1, c.segment_bytes, c.index_parts);
  // 0 is the default, as many threads as the host has, up to eight.
  for (unsigned threads : {2u, 4u, 0u}) {
    std::string many = make(p.old_build, p.new_build, threads, c.segment_bytes, c.index_parts);
    EXPECT_EQ(many.size(), one.size()) << threads << " threads";
    EXPECT_TRUE(many == one) << threads << " threads";
  }
  std::string result;
  ASSERT_TRUE(qrb::tools::apply_patch(p.old_build, one, &result).ok());
  EXPECT_TRUE(result == p.new_build);
}

// The joins between segments give the pieces of one scan over the whole
// file: a patch made in small segments is the patch made in one.
TEST_P(PatchThreadsTest, SamePatchAsOneScanOverTheWholeFile) {
  const ThreadCase& c = GetParam();
  const Program p = c.pair();
  std::string whole = make(p.old_build, p.new_build, 1, p.new_build.size(), c.index_parts);
  for (std::uint64_t segment : {std::uint64_t{64} << 10, std::uint64_t{200} << 10}) {
    std::string joined = make(p.old_build, p.new_build, 4, segment, c.index_parts);
    EXPECT_EQ(joined.size(), whole.size()) << segment << "-byte segments";
    EXPECT_TRUE(joined == whole) << segment << "-byte segments";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, PatchThreadsTest,
    ::testing::Values(
        ThreadCase{"soup_five_segments",
                   [] {
                     std::string old_bytes = routine_soup(std::size_t{5} << 20, 7);
                     return Program{old_bytes, edited(old_bytes, 80, 8)};
                   },
                   0, 0},
        ThreadCase{"soup_eleven_segments",
                   [] {
                     std::string old_bytes = routine_soup(std::size_t{11} << 20, 7);
                     return Program{old_bytes, edited(old_bytes, 300, 8)};
                   },
                   0, 0},
        ThreadCase{"program_of_nine_mib", [] { return program(std::size_t{9} << 20, 3); }, 0, 0},
        ThreadCase{"program_in_small_segments", [] { return program(std::size_t{2} << 20, 5); },
                   std::uint64_t{96} << 10, 0},
        // An index in parts, as a large old file that the new one mostly
        // repeats gets.
        ThreadCase{"program_in_index_parts", [] { return program(std::size_t{3} << 20, 9); },
                   std::uint64_t{256} << 10, 5}),
    [](const auto& test) { return std::string(test.param.name); });

// A pair whose segments differ in kind: a new file that begins as the old
// one, lightly edited, and goes on with the old file's short routines in
// another order, which only a lookup of any length finds.
Program alike_then_reordered(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<std::string> routines;
  for (int i = 0; i < 4000; ++i) routines.push_back(random_bytes(8 + gen() % 40, seed * 7 + static_cast<unsigned>(i)));
  std::string old_bytes;
  while (old_bytes.size() < size) old_bytes += routines[gen() % routines.size()];
  old_bytes.resize(size);
  std::string new_bytes = edited(old_bytes.substr(0, size / 2), 30, seed + 1);
  while (new_bytes.size() < size) new_bytes += routines[gen() % routines.size()];
  return {old_bytes, new_bytes};
}

struct ChoiceCase {
  const char* name;
  Program (*pair)();
  std::uint64_t segment_bytes;
};

// Long matches first, the full scan only where they leave much changed,
// from a threshold that the tests lower to 0.
class PatchChoiceThreadsTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(PatchChoiceThreadsTest, SamePatchWhateverTheThreadCount) {
  const ChoiceCase& c = GetParam();
  const Program p = c.pair();
  qrb::tools::SegmentChoices choices;
  std::string one = make(p.old_build, p.new_build, 1, c.segment_bytes, 0, 0, &choices);
  // The pair takes both ways, or the test would not show the choice.
  EXPECT_GT(choices.segments, 2u);
  EXPECT_GT(choices.long_kept, 0u);
  EXPECT_GT(choices.scanned + choices.long_chosen, 0u);
  for (unsigned threads : {2u, 4u, 0u}) {
    qrb::tools::SegmentChoices seen;
    std::string many = make(p.old_build, p.new_build, threads, c.segment_bytes, 0, 0, &seen);
    EXPECT_EQ(many.size(), one.size()) << threads << " threads";
    EXPECT_TRUE(many == one) << threads << " threads";
    EXPECT_EQ(seen.long_kept, choices.long_kept) << threads << " threads";
    EXPECT_EQ(seen.long_chosen, choices.long_chosen) << threads << " threads";
    EXPECT_EQ(seen.scanned, choices.scanned) << threads << " threads";
  }
  std::string result;
  ASSERT_TRUE(qrb::tools::apply_patch(p.old_build, one, &result).ok());
  EXPECT_TRUE(result == p.new_build);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, PatchChoiceThreadsTest,
    ::testing::Values(ChoiceCase{"alike_then_reordered", [] { return alike_then_reordered(std::size_t{4} << 20, 11); },
                                 std::uint64_t{256} << 10},
                      // The segments of the maker's own choice, one of them
                      // half alike and half reordered.
                      ChoiceCase{"alike_then_reordered_own_segments",
                                 [] { return alike_then_reordered((std::size_t{5} << 20) + 4321, 12); }, 0},
                      // A program whose every call moved, in the maker's
                      // segments.
                      ChoiceCase{"program_then_reordered",
                                 [] {
                                   Program p = program(std::size_t{3} << 20, 13);
                                   Program r = alike_then_reordered(std::size_t{3} << 20, 14);
                                   return Program{p.old_build + r.old_build, p.new_build + r.new_build};
                                 },
                                 std::uint64_t{192} << 10}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
