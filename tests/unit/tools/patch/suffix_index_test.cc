#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "patch/suffix_index.h"

// The maker's longest-match lookups, checked against every position of the
// old file, on parts small enough for buckets by one byte and large enough
// for buckets by two.
namespace qrb::tools {
namespace {

// The old file: runs of a few letters, copies of earlier stretches, and
// zero runs, so that matches come in every length and many suffixes share
// long prefixes; every byte value but 0xfe occurs.
std::string make_old(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < size) {
    switch (rng() % 4) {
      case 0:
        for (unsigned i = rng() % 64; i > 0; --i) s.push_back(static_cast<char>('a' + rng() % 3));
        break;
      case 1:
        if (s.size() > 100) {
          std::size_t from = rng() % (s.size() - 50), n = 1 + rng() % 200;
          for (std::size_t i = 0; i < n; ++i) s.push_back(s[from + i]);
        }
        break;
      case 2:
        s.append(rng() % 40, '\0');
        break;
      default:
        for (unsigned i = rng() % 16; i > 0; --i) {
          unsigned char c = static_cast<unsigned char>(rng() % 256);
          s.push_back(static_cast<char>(c == 0xfe ? 0xff : c));
        }
    }
  }
  s.resize(size);
  return s;
}

std::size_t common(const std::string& old, std::size_t at, const std::string& needle) {
  std::size_t n = 0;
  while (at + n < old.size() && n < needle.size() && old[at + n] == needle[n]) ++n;
  return n;
}

std::size_t longest_anywhere(const std::string& old, const std::string& needle) {
  std::size_t best = 0;
  for (std::size_t at = 0; at < old.size(); ++at) best = std::max(best, common(old, at, needle));
  return best;
}

// Needles of every kind a scan asks for: stretches of the old file, the
// same with a byte changed, its very last bytes, one byte, a byte it never
// holds, and random bytes.
std::vector<std::string> needles_for(const std::string& old, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> out;
  for (int i = 0; i < 12; ++i) {
    std::size_t at = rng() % (old.size() - 400);
    std::string n = old.substr(at, 1 + rng() % 300);
    out.push_back(n);
    n[n.size() / 2] = static_cast<char>(n[n.size() / 2] ^ 0x55);
    out.push_back(n);
  }
  out.push_back(old.substr(old.size() - 7));
  out.push_back(old.substr(old.size() - 1) + "tail");
  out.push_back(std::string(1, old[rng() % old.size()]));
  out.push_back("\xfe");
  out.push_back(std::string("ab\xfe", 3));
  for (int i = 0; i < 4; ++i) {
    std::string n;
    for (int j = 0; j < 20; ++j) n.push_back(static_cast<char>(rng() % 256));
    out.push_back(n);
  }
  return out;
}

class SuffixIndexLookup : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SuffixIndexLookup, FindsTheLongestMatchOfEveryNeedle) {
  const std::string old = make_old(GetParam(), 7);
  SuffixIndex index(old, 1, 1);
  for (const std::string& needle : needles_for(old, 11)) {
    std::size_t pos = 0;
    std::size_t len =
        index.longest_match(reinterpret_cast<const unsigned char*>(needle.data()), needle.size(), &pos);
    SCOPED_TRACE("needle of " + std::to_string(needle.size()) + " bytes");
    EXPECT_EQ(len, longest_anywhere(old, needle));
    ASSERT_LE(pos + len, old.size());
    EXPECT_EQ(old.compare(pos, len, needle, 0, len), 0);
  }
}

// Where several places match as long, the answer follows from the sorted
// order of all suffixes, worked out here one by one: of the suffixes that
// begin with the needle's first two bytes (one byte in a file under a
// megabyte; all suffixes where none does), the two around the needle's
// place (the first or last two where it falls before or after them all),
// the later unless the earlier matches longer.
TEST_P(SuffixIndexLookup, NamesOneOfEqualMatchesByTheSuffixOrder) {
  const std::string old = make_old(GetParam(), 7);
  std::vector<std::size_t> order(old.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const std::string_view text(old);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return text.substr(a) < text.substr(b); });
  SuffixIndex index(old, 1, 1);
  std::vector<std::string> needles = needles_for(old, 11);
  // Stretches that the old file holds many times over, and needles that
  // sort before or after every suffix with their first bytes.
  for (std::size_t len : {3u, 8u, 40u}) needles.push_back(std::string(len, '\0'));
  for (const char* n : {"ab", "abcab", "a", "b\xff\xff\xff", "c"}) needles.push_back(n);
  std::size_t ties = 0;
  const std::size_t key_bytes = old.size() >= (std::size_t{1} << 20) ? 2 : 1;
  for (const std::string& needle : needles) {
    auto less = [&](std::size_t at, const std::string& n) { return text.substr(at) < n; };
    auto first = order.begin(), last = order.end();
    if (needle.size() >= key_bytes) {
      std::string key = needle.substr(0, key_bytes);
      auto b = std::lower_bound(order.begin(), order.end(), key, less);
      auto e = b;
      while (e != order.end() && text.substr(*e, key_bytes) == key) ++e;
      if (b != e) first = b, last = e;
    }
    auto place = std::lower_bound(first, last, needle, less);
    auto lo = place == first ? first : place - 1;
    if (place == last && last - first >= 2) lo = last - 2;
    auto hi = last - first >= 2 ? lo + 1 : lo;
    std::size_t len_lo = common(old, *lo, needle), len_hi = common(old, *hi, needle);
    std::size_t want = len_lo > len_hi ? *lo : *hi;
    if (std::max(len_lo, len_hi) == 0) want = 0;  // nothing matches
    if (len_lo == len_hi && len_lo > 0 && lo != hi) ++ties;
    std::size_t pos = 0;
    index.longest_match(reinterpret_cast<const unsigned char*>(needle.data()), needle.size(), &pos);
    EXPECT_EQ(pos, want) << "needle of " << needle.size() << " bytes";
  }
  EXPECT_GT(ties, 0u);
}

// An old file indexed in parts: the longest match still, a match running
// on past its part's end found, and the same answers whatever the number
// of threads that sorted the parts.
TEST_P(SuffixIndexLookup, PartsFindTheLongestMatchWhateverTheThreads) {
  const std::string old = make_old(GetParam(), 7);
  std::vector<std::string> needles = needles_for(old, 11);
  for (std::size_t p = 1; p < 3; ++p) needles.push_back(old.substr(old.size() * p / 3 - 40, 120));
  SuffixIndex one(old, 3, 1);
  SuffixIndex three(old, 3, 3);
  for (const std::string& needle : needles) {
    auto bytes = reinterpret_cast<const unsigned char*>(needle.data());
    std::size_t pos = 0, pos_three = 0;
    std::size_t len = one.longest_match(bytes, needle.size(), &pos);
    SCOPED_TRACE("needle of " + std::to_string(needle.size()) + " bytes");
    EXPECT_EQ(len, longest_anywhere(old, needle));
    ASSERT_LE(pos + len, old.size());
    EXPECT_EQ(old.compare(pos, len, needle, 0, len), 0);
    EXPECT_EQ(three.longest_match(bytes, needle.size(), &pos_three), len);
    EXPECT_EQ(pos_three, pos);
  }
}

// Below and above the size from which the buckets are keyed by two
// bytes.
INSTANTIATE_TEST_SUITE_P(PartSizes, SuffixIndexLookup,
                         ::testing::Values(std::size_t{3000}, std::size_t{300000}, std::size_t{1200000}));

}  // namespace
}  // namespace qrb::tools
