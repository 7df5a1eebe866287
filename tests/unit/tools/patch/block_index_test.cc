#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "patch/block_index.h"

// The hash of the old file's blocks: a match is found where it starts at a
// block of the old file, runs as far as the bytes agree, names the first
// of equal blocks, and nothing shorter than a block is ever answered.
namespace qrb::tools {
namespace {

constexpr std::size_t block = BlockIndex::block_bytes;

std::string random_text(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

std::size_t ask(const BlockIndex& index, const std::string& needle, std::size_t* pos) {
  return index.longest_match(reinterpret_cast<const unsigned char*>(needle.data()), needle.size(), pos);
}

std::size_t common(const std::string& old, std::size_t at, const std::string& needle) {
  std::size_t n = 0;
  while (at + n < old.size() && n < needle.size() && old[at + n] == needle[n]) ++n;
  return n;
}

// The old file: random bytes, a stretch repeated three blocks later, and a
// block of zeros twice, so that equal blocks occur.
std::string make_old() {
  std::string old = random_text(40 * block, 3);
  old.replace(20 * block, 2 * block, old, 4 * block, 2 * block);
  old.replace(10 * block, block, std::string(block, '\0'));
  old.replace(30 * block, block, std::string(block, '\0'));
  return old;
}

struct LookupCase {
  const char* name;
  std::string (*needle)(const std::string& old);
  std::size_t want_len;  // 0: nothing found
  std::size_t want_pos;
};

class BlockIndexLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(BlockIndexLookup, AnswersAsTheBlocksAgree) {
  const std::string old = make_old();
  BlockIndex index(old, 1);
  const LookupCase& c = GetParam();
  std::string needle = c.needle(old);
  std::size_t pos = 12345;
  std::size_t len = ask(index, needle, &pos);
  EXPECT_EQ(len, c.want_len);
  EXPECT_EQ(pos, c.want_len == 0 ? 0 : c.want_pos);
  if (len > 0) {
    ASSERT_LE(pos + len, old.size());
    EXPECT_EQ(old.compare(pos, len, needle, 0, len), 0);
    EXPECT_EQ(len, common(old, pos, needle));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockIndexLookup,
    ::testing::Values(
        // Five blocks from block 2 on, then bytes the old file lacks there.
        LookupCase{"from_a_block_on", [](const std::string& o) { return o.substr(2 * block, 5 * block) + "zz"; },
                   5 * block, 2 * block},
        // A match runs on to the old file's end.
        LookupCase{"to_the_old_end", [](const std::string& o) { return o.substr(37 * block) + "tail"; }, 3 * block,
                   37 * block},
        // The needle ends before the old bytes stop agreeing.
        LookupCase{"needle_ends_first", [](const std::string& o) { return o.substr(6 * block, block + 7); },
                   block + 7, 6 * block},
        // The same bytes start a block at 4 and at 20: the first is named.
        LookupCase{"first_of_equal_blocks", [](const std::string& o) { return o.substr(20 * block, 2 * block); },
                   2 * block, 4 * block},
        LookupCase{"zeros_first_of_two", [](const std::string&) { return std::string(block + 3, '\0'); }, block,
                   10 * block},
        // Not at a block's start: the scan finds it a few bytes on.
        LookupCase{"inside_a_block", [](const std::string& o) { return o.substr(3 * block + 5, 4 * block); }, 0, 0},
        LookupCase{"shorter_than_a_block", [](const std::string& o) { return o.substr(8 * block, block - 1); }, 0,
                   0},
        // The block's last byte differs: no match, though 31 bytes agree.
        LookupCase{"last_byte_differs",
                   [](const std::string& o) {
                     std::string n = o.substr(8 * block, 2 * block);
                     n[block - 1] = static_cast<char>(n[block - 1] ^ 1);
                     return n;
                   },
                   0, 0},
        LookupCase{"bytes_never_held", [](const std::string&) { return random_text(3 * block, 99); }, 0, 0}),
    [](const auto& test) { return std::string(test.param.name); });

// Every block start of a larger old file, looked up with the stretch from
// there: each answer is the first block with the same bytes, and the match
// as long as those bytes agree with the needle, whether one thread filled
// the slots or several did side by side.
class BlockIndexThreads : public ::testing::TestWithParam<unsigned> {};

TEST_P(BlockIndexThreads, FindsTheFirstOfEveryBlockOfTheOldFile) {
  std::string old;
  std::mt19937 rng(5);
  std::vector<std::string> stock;
  for (int i = 0; i < 50; ++i) stock.push_back(random_text(block, 100 + static_cast<unsigned>(i)));
  // Equal blocks far apart, so that threads offer them in any order.
  while (old.size() < 40000 * block) old += stock[rng() % stock.size()];
  BlockIndex index(old, GetParam());
  for (std::size_t b = 0; b < old.size() / block; ++b) {
    std::string needle = old.substr(b * block, 3 * block);
    std::size_t pos = 0;
    std::size_t len = ask(index, needle, &pos);
    std::size_t first = 0;
    while (old.compare(first, block, needle, 0, block) != 0) first += block;
    ASSERT_EQ(pos, first) << "block " << b;
    ASSERT_EQ(len, common(old, first, needle)) << "block " << b;
    ASSERT_GE(len, block) << "block " << b;
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, BlockIndexThreads, ::testing::Values(1u, 3u, 8u));

}  // namespace
}  // namespace qrb::tools
