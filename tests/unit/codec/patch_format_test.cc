/*
 * Runs the applier on small hand-made patches in two formats and checks the result or the kind of
 * fault reported. Each table holds controls that must be called damaged, and a correct patch for
 * the same source follows it, which shows that a refusal is not due to the way the patches are
 * crafted.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/bsdiff40.h"
#include "codec/patch_apply.h"
#include "codec/patch_format.h"
#include "crafted_patch.h"

// The applier on patches put together by hand, one fault at a time; the
// patches that the maker writes are applied in the tools' tests.
namespace qrb::tools {
namespace {

using support::craft_bsdiff40;
using support::craft_qrb;
using support::varints;

// The worked example of the format's description, built from its bytes.
TEST(PatchFormatTest, DecodesTheDocumentedExample) {
  // The control adds four source bytes, then one extra byte, and seeks by 0. The second list
  // leaves 2 bytes alone, changes 1 and leaves 1 more: 'c' is 0x63, and 0x63 + 0xF5 keeps 0x58,
  // 'X', in its low byte.
  std::string patch = craft_qrb("abcd", "abXdY", varints({4, 1, 0}), varints({2, 1, 1, 0}), "\xf5", "Y");
  std::string result;
  ASSERT_TRUE(apply_patch("abcd", patch, &result).ok());
  EXPECT_EQ(result, "abXdY");
}

TEST(PatchFormatTest, PieceOutsideItsModuleIsDamage) {
  const std::string source = "0123456789", target = "0123456789AB";
  struct Case {
    const char* name;
    std::string control;
  } cases[] = {
      {"seek before the start", varints({2, 0, zigzag(-1)})},
      {"seek past the end", varints({2, 0, zigzag(11)})},
      {"add past the end of the source", varints({11, 1, 0})},
      {"add past the end of the result", varints({13, 0, 0})},
      {"extra past the end of the result", varints({10, 3, 0})},
      {"empty piece", varints({0, 0, 0, 10, 2, 0})},
      {"control ends early", varints({4, 0})},
  };
  // The source has 10 bytes and the result 12. The control with the empty piece still adds up to
  // 12, so a check of the total alone would let it through.
  for (const Case& c : cases) {
    std::string patch = craft_qrb(source, target, c.control, varints({10, 0}), "", "AB");
    std::string result;
    EXPECT_EQ(apply_patch(source, patch, &result).fault, PatchFault::damaged) << c.name;
  }
  std::string good = craft_qrb(source, target, varints({10, 2, 0}), varints({10, 0}), "", "AB");
  std::string result;
  EXPECT_TRUE(apply_patch(source, good, &result).ok());
}

TEST(PatchFormatTest, Bsdiff40TripleOutsideItsFileIsDamage) {
  const std::string source = "0123456789";
  struct Case {
    const char* name;
    std::vector<std::int64_t> triples;
  } cases[] = {
      {"add past the end of the source", {11, 1, 0}},
      {"negative add", {-1, 13, 0}},
      {"add past the end of the result", {13, 0, 0}},
      {"seek before the start, then add", {0, 0, -4, 12, 0, 0}},
      {"seek beyond any file", {0, 0, std::int64_t{1} << 60}},
      {"control ends early", {4, 0}},
  };
  // An add of -1 with an extra of 13 also sums to 12, and a seek to -4 followed by an add of 12
  // ends at 8, inside the source; only a check of each number and each start catches them.
  for (const Case& c : cases) {
    std::string patch = craft_bsdiff40(12, c.triples, std::string(12, '\0'), "AB");
    std::string result;
    EXPECT_EQ(apply_patch(source, patch, &result).fault, PatchFault::damaged) << c.name;
  }
  std::string good = craft_bsdiff40(12, {10, 2, 0}, std::string(10, '\0'), "AB");
  std::string result;
  ASSERT_TRUE(apply_patch(source, good, &result).ok());
  EXPECT_EQ(result, "0123456789AB");
}

TEST(PatchFormatTest, OtherBytesAreNotAPatch) {
  std::string result;
  EXPECT_EQ(apply_patch("abc", "just some text", &result).fault, PatchFault::not_a_patch);
  EXPECT_EQ(apply_patch("abc", "", &result).fault, PatchFault::not_a_patch);
}

}  // namespace
}  // namespace qrb::tools
