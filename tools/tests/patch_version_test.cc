#include <gtest/gtest.h>

#include <string>

#include "codec/patch_apply.h"
#include "codec/patch_format.h"
#include "patch/diff_scan.h"
#include "patch/patch_make.h"
#include "tool_test_support.h"

// Patches carry the version of their layout; a qrbpatch meets a version it
// does not know with a clear refusal and leaves the module as it was.
namespace {

const std::string bin = QRB_BIN_DIR;

std::string with_version(std::string patch, std::uint32_t version) {
  std::string field;
  qrb::tools::put_u32(&field, version);
  return patch.replace(8, 4, field);
}

TEST(PatchVersionTest, MadePatchIsVersionTwoAndAppliesThroughTheTools) {
  ScopedWorkDir dir;
  std::string old_bytes = random_bytes(100000, 3), new_bytes = edited(old_bytes, 30, 4);
  write_host_file("old.bin", old_bytes);
  write_host_file("new.bin", new_bytes);
  ASSERT_EQ(run_shell(bin + "/qrbdiff --quiet old.bin new.bin x.pat"), 0);
  std::string patch = read_host_file("x.pat");
  ASSERT_GE(patch.size(), qrb::tools::patch_header_size);
  EXPECT_EQ(qrb::tools::get_u32(patch.data() + 8), 2u);
  write_host_file("MOD.BIN", old_bytes);
  ASSERT_EQ(run_shell(bin + "/qrbpatch /Q -f:MOD.BIN x.pat"), 0);
  EXPECT_TRUE(read_host_file("MOD.BIN") == new_bytes);
}

TEST(PatchVersionTest, UnknownVersionIsRefusedAndTheModuleKept) {
  ScopedWorkDir dir;
  std::string old_bytes = random_bytes(50000, 5), new_bytes = edited(old_bytes, 10, 6);
  std::string patch, error;
  ASSERT_TRUE(qrb::tools::make_patch(old_bytes, qrb::tools::MemorySource(new_bytes), {}, &patch, &error));
  for (std::uint32_t version : {0u, 3u, 0x01000002u}) {
    std::string result;
    qrb::tools::PatchOutcome outcome = qrb::tools::apply_patch(old_bytes, with_version(patch, version), &result);
    EXPECT_EQ(outcome.fault, qrb::tools::PatchFault::damaged) << version;
    EXPECT_EQ(outcome.detail,
              "made for another version of the patch tool (format " + std::to_string(version) + ")");
  }
  write_host_file("X.PAT", with_version(patch, 3));
  write_host_file("MOD.BIN", old_bytes);
  EXPECT_EQ(run_shell(bin + "/qrbpatch /Q -f:MOD.BIN X.PAT 2>err.txt"), 1);
  EXPECT_NE(read_host_file("err.txt").find("made for another version of the patch tool (format 3)"), std::string::npos)
      << read_host_file("err.txt");
  EXPECT_TRUE(read_host_file("MOD.BIN") == old_bytes);
}

// The dictionary size, the flags and the reserved bytes of a version 2
// header take only the values a maker writes: a larger dictionary would let
// a small hostile patch make the applier allocate far more than any good
// patch needs.
TEST(PatchVersionTest, HeaderFieldsOutsideWhatMakersWriteAreRefused) {
  std::string old_bytes = random_bytes(50000, 9), new_bytes = edited(old_bytes, 10, 10);
  std::string patch, error;
  ASSERT_TRUE(qrb::tools::make_patch(old_bytes, qrb::tools::MemorySource(new_bytes), {}, &patch, &error));
  struct Change {
    std::size_t at;
    char value;
  };
  for (Change c : {Change{96, 11}, Change{96, 25}, Change{96, 31}, Change{97, 2}, Change{97, '\x80'},
                   Change{98, 1}, Change{99, 1}}) {
    std::string bad = patch, result;
    bad[c.at] = c.value;
    qrb::tools::PatchOutcome outcome = qrb::tools::apply_patch(old_bytes, bad, &result);
    EXPECT_EQ(outcome.fault, qrb::tools::PatchFault::damaged) << c.at << " " << int{c.value};
    EXPECT_EQ(outcome.detail, "damaged: its header is not one this tool writes") << c.at;
  }
}

}  // namespace
