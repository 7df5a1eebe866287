#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/bsdiff40.h"
#include "codec/patch_apply.h"
#include "codec/patch_format.h"
#include "crafted_patch.h"
#include "patch/diff_scan.h"
#include "patch/patch_make.h"
#include "tool_test_support.h"

// The patches that the maker writes, in both formats, applied whole,
// truncated, damaged and to the wrong module.
namespace qrb::tools {
namespace {

using support::craft_bsdiff40;

std::string make(const std::string& old_bytes, const std::string& new_bytes, PatchKind kind) {
  std::string patch, error;
  MemorySource source(new_bytes);
  MakeOptions options;
  options.kind = kind;
  EXPECT_TRUE(make_patch(old_bytes, source, options, &patch, &error)) << error;
  return patch;
}

struct RoundTrip {
  const char* name;
  std::string old_bytes;
  std::string new_bytes;
};

std::vector<RoundTrip> round_trips() {
  std::string base = random_bytes(200000, 1);
  std::string big = random_bytes(std::size_t{9} << 20, 2);
  std::string zeros(std::size_t{3} << 20, '\0');
  std::string zeros_edited = zeros;
  zeros_edited[2000000] = 'x';
  return {
      {"both empty", "", ""},
      {"from nothing", "", random_bytes(5000, 3)},
      {"to nothing", random_bytes(5000, 4), ""},
      {"identical", base, base},
      {"scattered edits", base, edited(base, 60, 5)},
      {"unrelated", random_bytes(20000, 6), random_bytes(30000, 7)},
      {"one byte", "a", "b"},
      // Several index parts, bucket tables and many scan segments.
      {"large with edits", big, edited(big, 300, 8)},
      // Matches longer than a scan segment and its margin.
      {"long runs", zeros, zeros_edited},
  };
}

TEST(PatchFormatTest, RoundTripsInBothFormats) {
  for (const RoundTrip& c : round_trips()) {
    for (PatchKind kind : {PatchKind::qrb, PatchKind::bsdiff40}) {
      std::string patch = make(c.old_bytes, c.new_bytes, kind);
      std::string result;
      PatchOutcome outcome = apply_patch(c.old_bytes, patch, &result);
      ASSERT_TRUE(outcome.ok()) << c.name << ": " << outcome.detail;
      EXPECT_TRUE(result == c.new_bytes) << c.name;
    }
  }
}

// The codings byte of a QRB patch: two bits a stream, control first.
unsigned coding_of(const std::string& patch, PatchStream stream) {
  return static_cast<unsigned char>(patch[98]) >> (2 * stream) & 3;
}

// Every stream coding, forced on all three streams, writes a patch that
// says so and applies to the same result.
TEST(PatchFormatTest, RoundTripsInEveryStreamCoding) {
  for (const RoundTrip& c : round_trips()) {
    for (auto [coding, expected] : {std::pair{MakeOptions::Coding::lzma2, 0u}, {MakeOptions::Coding::zstd, 1u}}) {
      std::string patch, error, result;
      MakeOptions options;
      options.coding = coding;
      ASSERT_TRUE(make_patch(c.old_bytes, MemorySource(c.new_bytes), options, &patch, &error)) << error;
      ASSERT_GE(patch.size(), patch_header_size);
      for (PatchStream s : {control_stream, difference_stream, extra_stream})
        EXPECT_EQ(coding_of(patch, s), expected) << c.name << " stream " << s;
      PatchOutcome outcome = apply_patch(c.old_bytes, patch, &result);
      ASSERT_TRUE(outcome.ok()) << c.name << " coding " << expected << ": " << outcome.detail;
      EXPECT_TRUE(result == c.new_bytes) << c.name << " coding " << expected;
    }
  }
}

// Left to choose, the maker stores a stream in zstd where LZMA2 gains
// little on it, and in LZMA2 where it gains much: a table of 32-bit
// counters with a little noise, whose slowly changing high bytes LZMA2's
// context coding takes at a fraction of a bit and zstd cannot.
TEST(PatchFormatTest, ChosenCodingFollowsWhatEachStreamWeighs) {
  std::string counters;
  std::string noise = random_bytes(50000, 12);
  for (std::size_t i = 0; i < noise.size(); ++i)
    put_u32(&counters, static_cast<std::uint32_t>(i * 3 + (static_cast<unsigned char>(noise[i]) & 3)));
  struct Case {
    const char* name;
    std::string old_bytes, new_bytes;
    unsigned extra_coding;
  };
  for (const Case& c : {Case{"unrelated random bytes", random_bytes(20000, 6), random_bytes(300000, 7), 1u},
                        Case{"noisy counters", random_bytes(20000, 6), counters, 0u}}) {
    std::string patch = make(c.old_bytes, c.new_bytes, PatchKind::qrb);
    ASSERT_GE(patch.size(), patch_header_size);
    EXPECT_EQ(coding_of(patch, extra_stream), c.extra_coding) << c.name;
    std::string forced[2];
    for (auto coding : {MakeOptions::Coding::lzma2, MakeOptions::Coding::zstd}) {
      MakeOptions options;
      options.coding = coding;
      std::string error;
      ASSERT_TRUE(make_patch(c.old_bytes, MemorySource(c.new_bytes), options,
                             &forced[coding == MakeOptions::Coding::zstd], &error));
    }
    // The extra stream's stored size, at offset 92, is that of its coding.
    EXPECT_EQ(get_u32(patch.data() + 92), get_u32(forced[c.extra_coding].data() + 92)) << c.name;
    EXPECT_LT(get_u32(forced[c.extra_coding].data() + 92), get_u32(forced[1 - c.extra_coding].data() + 92) + 1)
        << c.name;
    std::string result;
    ASSERT_TRUE(apply_patch(c.old_bytes, patch, &result).ok()) << c.name;
    EXPECT_TRUE(result == c.new_bytes) << c.name;
  }
}

TEST(PatchFormatTest, PatchNamesItsSourceAndTarget) {
  std::string old_bytes = random_bytes(4000, 9), new_bytes = edited(old_bytes, 5, 10);
  PatchIdentity id;
  ASSERT_TRUE(read_patch_identity(make(old_bytes, new_bytes, PatchKind::qrb), &id).ok());
  EXPECT_TRUE(id.checked);
  EXPECT_EQ(id.source_size, old_bytes.size());
  EXPECT_EQ(id.source_sha256, sha256_of(old_bytes));
  EXPECT_EQ(id.target_size, new_bytes.size());
  EXPECT_EQ(id.target_sha256, sha256_of(new_bytes));
  ASSERT_TRUE(read_patch_identity(make(old_bytes, new_bytes, PatchKind::bsdiff40), &id).ok());
  EXPECT_FALSE(id.checked);
  EXPECT_EQ(id.target_size, new_bytes.size());
}

TEST(PatchFormatTest, TruncatedPatchIsRefused) {
  std::string old_bytes = random_bytes(30000, 11), new_bytes = edited(old_bytes, 20, 12);
  for (PatchKind kind : {PatchKind::qrb, PatchKind::bsdiff40}) {
    std::string patch = make(old_bytes, new_bytes, kind);
    for (std::size_t keep : {std::size_t{0}, std::size_t{6}, std::size_t{31}, std::size_t{99},
                             std::size_t{100}, patch.size() / 2, patch.size() - 1}) {
      std::string result = "stale";
      PatchOutcome outcome = apply_patch(old_bytes, patch.substr(0, keep), &result);
      EXPECT_FALSE(outcome.ok()) << "kept " << keep << " of " << patch.size();
      EXPECT_TRUE(result.empty());
    }
  }
}

// A flipped byte anywhere may only ever make the patch fail: a result
// that is not the new level must never come out.
TEST(PatchFormatTest, FlippedByteNeverGivesAWrongResult) {
  std::string old_bytes = random_bytes(3000, 13), new_bytes = edited(old_bytes, 8, 14);
  for (PatchKind kind : {PatchKind::qrb, PatchKind::bsdiff40}) {
    std::string patch = make(old_bytes, new_bytes, kind);
    std::size_t failed = 0;
    for (std::size_t i = 0; i < patch.size(); ++i) {
      std::string damaged = patch, result;
      damaged[i] = static_cast<char>(damaged[i] ^ 0x10);
      PatchOutcome outcome = apply_patch(old_bytes, damaged, &result);
      if (!outcome.ok()) ++failed;
      ASSERT_TRUE(!outcome.ok() || result == new_bytes) << "byte " << i;
      if (kind == PatchKind::qrb && i < patch_header_size) {
        EXPECT_FALSE(outcome.ok()) << "header byte " << i;
      }
    }
    EXPECT_GT(failed, patch.size() * 9 / 10);
  }
}

TEST(PatchFormatTest, WrongSourceIsRefused) {
  std::string old_bytes = random_bytes(5000, 15), new_bytes = edited(old_bytes, 10, 16);
  std::string patch = make(old_bytes, new_bytes, PatchKind::qrb);
  std::string same_size = old_bytes;
  same_size[2500] = static_cast<char>(same_size[2500] ^ 1);
  for (const std::string& wrong : {same_size, old_bytes + "x", new_bytes, std::string()}) {
    std::string result;
    EXPECT_EQ(apply_patch(wrong, patch, &result).fault, PatchFault::wrong_source);
  }
}

TEST(PatchFormatTest, ResultBeyondTheLimitIsRefusedBeforeAllocating) {
  std::string old_bytes = random_bytes(1000, 17), new_bytes = random_bytes(5000, 18);
  PatchLimits small;
  small.max_target_bytes = 4096;
  for (PatchKind kind : {PatchKind::qrb, PatchKind::bsdiff40}) {
    std::string result;
    EXPECT_EQ(apply_patch(old_bytes, make(old_bytes, new_bytes, kind), &result, small).fault,
              PatchFault::too_large);
  }
  std::string huge = craft_bsdiff40(std::int64_t{1} << 50, {}, "", "");
  std::string result;
  EXPECT_EQ(apply_patch(old_bytes, huge, &result).fault, PatchFault::too_large);
}

}  // namespace
}  // namespace qrb::tools
