#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codec/patch_apply.h"
#include "codec/patch_format.h"
#include "patch/diff_scan.h"
#include "patch/patch_make.h"
#include "tool_test_support.h"
#include "crafted_patch.h"

// The maker's predictions of branch targets across moved code, and the
// applier's use of them, on whole patches.
namespace qrb::tools {
namespace {

using support::le32;

// Two builds of a program of many small routines calling one another: the
// new one has a routine in the middle grown by 48 bytes, which moves every
// later routine and so changes the displacement of every call across it.
struct Program {
  std::string old_build, new_build;
};

Program moved_calls_program() {
  std::mt19937 gen(21);
  const std::size_t count = 400, grown_routine = count / 2, growth = 48;
  std::vector<std::string> bodies;
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> calls(count);  // offset in body, callee
  for (std::size_t r = 0; r < count; ++r) {
    std::string body = random_bytes(120 + gen() % 200, 100 + static_cast<unsigned>(r));
    std::size_t part = body.size() / 6;
    for (std::size_t c = 0; c < 6; ++c) calls[r].push_back({c * part + gen() % (part - 5), gen() % count});
    bodies.push_back(body);
  }
  // One build; `grow` puts `growth` bytes into the middle of one routine.
  auto build = [&](bool grow) {
    std::vector<std::string> b = bodies;
    std::size_t middle = b[grown_routine].size() / 2;
    if (grow) b[grown_routine].insert(middle, random_bytes(growth, 7));
    std::vector<std::size_t> start;
    std::size_t pos = 0;
    for (const std::string& body : b) start.push_back(pos), pos += body.size();
    std::string out;
    for (std::size_t r = 0; r < count; ++r) {
      std::string body = b[r];
      for (auto [at, callee] : calls[r]) {
        if (grow && r == grown_routine && at >= middle) at += growth;
        auto next = static_cast<std::int64_t>(start[r] + at + 5);
        body.replace(at, 5, "\xE8" + le32(static_cast<std::int64_t>(start[callee]) - next));
      }
      out += body;
    }
    return out;
  };
  return {build(false), build(true)};
}

std::string make(const std::string& old_bytes, const std::string& new_bytes, PatchKind kind) {
  MakeOptions options;
  options.kind = kind;
  std::string patch, error;
  EXPECT_TRUE(make_patch(old_bytes, MemorySource(new_bytes), options, &patch, &error)) << error;
  return patch;
}

TEST(BranchTargetsPatchTest, MovedCallsCostLittleAndApplyExactly) {
  Program p = moved_calls_program();
  std::string ours = make(p.old_build, p.new_build, PatchKind::qrb);
  std::string bsdiff_layout = make(p.old_build, p.new_build, PatchKind::bsdiff40);
  ASSERT_GE(ours.size(), patch_header_size);
  EXPECT_EQ(ours[97] & patch_flag_branch_targets, patch_flag_branch_targets);
  // The same matches without predictions, as bsdiff stores them, need at
  // least twice the bytes.
  EXPECT_LT(ours.size() * 2, bsdiff_layout.size()) << ours.size() << " against " << bsdiff_layout.size();
  std::string result;
  ASSERT_TRUE(apply_patch(p.old_build, ours, &result).ok());
  EXPECT_TRUE(result == p.new_build);
}

TEST(BranchTargetsPatchTest, PredictionsLeftOutWhereTheyDoNotPay) {
  std::string old_bytes = random_bytes(200000, 31), new_bytes = edited(old_bytes, 60, 32);
  std::string patch = make(old_bytes, new_bytes, PatchKind::qrb);
  ASSERT_GE(patch.size(), patch_header_size);
  EXPECT_EQ(patch[97] & patch_flag_branch_targets, 0);
  std::string result;
  ASSERT_TRUE(apply_patch(old_bytes, patch, &result).ok());
  EXPECT_TRUE(result == new_bytes);
}

// The flag decides what the applier predicts: turned off on a patch that
// needs it, the result comes out other than the patch's, and is refused.
TEST(BranchTargetsPatchTest, ClearedFlagIsRefusedNeverAWrongResult) {
  Program p = moved_calls_program();
  std::string patch = make(p.old_build, p.new_build, PatchKind::qrb);
  ASSERT_EQ(patch[97] & patch_flag_branch_targets, patch_flag_branch_targets);
  patch[97] = static_cast<char>(patch[97] & ~patch_flag_branch_targets);
  std::string result;
  PatchOutcome outcome = apply_patch(p.old_build, patch, &result);
  EXPECT_EQ(outcome.fault, PatchFault::damaged);
  EXPECT_EQ(outcome.detail, "damaged: the result is not the level this patch makes");
  EXPECT_TRUE(result.empty());
}

}  // namespace
}  // namespace qrb::tools
