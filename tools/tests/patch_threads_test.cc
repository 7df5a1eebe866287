#include <gtest/gtest.h>

#include <random>
#include <string>

#include "codec/patch_apply.h"
#include "patch/diff_scan.h"
#include "patch/patch_make.h"
#include "tool_test_support.h"

// The patch maker scans the new file in segments on several threads. The
// patch must not depend on how many: the joins between segments must find
// what one scan over the whole file finds.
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

std::string make(const std::string& old_bytes, const std::string& new_bytes, unsigned threads) {
  MakeOptions options;
  options.threads = threads;
  std::string patch, error;
  EXPECT_TRUE(qrb::tools::make_patch(old_bytes, MemorySource(new_bytes), options, &patch, &error)) << error;
  return patch;
}

struct ThreadCase {
  const char* name;
  std::size_t size;
  int edits;
};

class PatchThreadsTest : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(PatchThreadsTest, SamePatchWhateverTheThreadCount) {
  const ThreadCase& c = GetParam();
  std::string old_bytes = routine_soup(c.size, 7);
  std::string new_bytes = edited(old_bytes, c.edits, 8);
  std::string one = make(old_bytes, new_bytes, 1);
  for (unsigned threads : {2u, 3u, 8u}) {
    std::string many = make(old_bytes, new_bytes, threads);
    EXPECT_EQ(many.size(), one.size()) << threads << " threads";
    EXPECT_TRUE(many == one) << threads << " threads";
  }
  std::string result;
  ASSERT_TRUE(qrb::tools::apply_patch(old_bytes, one, &result).ok());
  EXPECT_TRUE(result == new_bytes);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PatchThreadsTest,
                         ::testing::Values(ThreadCase{"five_segments", std::size_t{5} << 20, 80},
                                           ThreadCase{"eleven_segments", std::size_t{11} << 20, 300}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
