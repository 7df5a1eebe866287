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

TEST(PatchVersionTest, MadePatchIsVersionThreeAndAppliesThroughTheTools) {
  ScopedWorkDir dir;
  std::string old_bytes = random_bytes(100000, 3), new_bytes = edited(old_bytes, 30, 4);
  write_host_file("old.bin", old_bytes);
  write_host_file("new.bin", new_bytes);
  ASSERT_EQ(run_shell(bin + "/qrbdiff --quiet old.bin new.bin x.pat"), 0);
  std::string patch = read_host_file("x.pat");
  ASSERT_GE(patch.size(), qrb::tools::patch_header_size);
  EXPECT_EQ(qrb::tools::get_u32(patch.data() + 8), 3u);
  write_host_file("MOD.BIN", old_bytes);
  ASSERT_EQ(run_shell(bin + "/qrbpatch /Q -f:MOD.BIN x.pat"), 0);
  EXPECT_TRUE(read_host_file("MOD.BIN") == new_bytes);
}

TEST(PatchVersionTest, UnknownVersionIsRefusedAndTheModuleKept) {
  ScopedWorkDir dir;
  std::string old_bytes = random_bytes(50000, 5), new_bytes = edited(old_bytes, 10, 6);
  std::string patch, error;
  ASSERT_TRUE(qrb::tools::make_patch(old_bytes, qrb::tools::MemorySource(new_bytes), {}, &patch, &error));
  for (std::uint32_t version : {0u, 4u, 5u, 0x01000002u, 0x01000003u}) {
    std::string result;
    qrb::tools::PatchOutcome outcome = qrb::tools::apply_patch(old_bytes, with_version(patch, version), &result);
    EXPECT_EQ(outcome.fault, qrb::tools::PatchFault::damaged) << version;
    EXPECT_EQ(outcome.detail,
              "made for another version of the patch tool (format " + std::to_string(version) + ")");
  }
  write_host_file("X.PAT", with_version(patch, 4));
  write_host_file("MOD.BIN", old_bytes);
  EXPECT_EQ(run_shell(bin + "/qrbpatch /Q -f:MOD.BIN X.PAT 2>err.txt"), 1);
  EXPECT_NE(read_host_file("err.txt").find("made for another version of the patch tool (format 4)"), std::string::npos)
      << read_host_file("err.txt");
  EXPECT_TRUE(read_host_file("MOD.BIN") == old_bytes);
}

const std::string data = QRB_TOOLS_TEST_DATA;

// The dictionary size, the flags, the codings and the reserved bytes of a
// version 2 or 3 header take only the values a maker writes: a larger
// dictionary would let a small hostile patch make the applier allocate far
// more than any good patch needs, and a coding this build does not know
// cannot be decoded.
TEST(PatchVersionTest, HeaderFieldsOutsideWhatMakersWriteAreRefused) {
  std::string old_bytes = random_bytes(50000, 9), new_bytes = edited(old_bytes, 10, 10);
  std::string made, error;
  ASSERT_TRUE(qrb::tools::make_patch(old_bytes, qrb::tools::MemorySource(new_bytes), {}, &made, &error));
  ASSERT_EQ(qrb::tools::get_u32(made.data() + 8), 3u);
  std::string v2_old = read_host_file(data + "/v2-old.bin"), v2 = read_host_file(data + "/v2.pat");
  ASSERT_EQ(qrb::tools::get_u32(v2.data() + 8), 2u);
  struct Change {
    const std::string* patch;
    const std::string* source;
    std::size_t at;
    char value;
  };
  const std::string *v3 = &made, *v3_old = &old_bytes, *v2p = &v2, *v2s = &v2_old;
  for (Change c : {Change{v3, v3_old, 96, 11}, Change{v3, v3_old, 96, 25}, Change{v3, v3_old, 96, 31},
                   Change{v3, v3_old, 97, 2}, Change{v3, v3_old, 97, '\x80'}, Change{v3, v3_old, 98, 2},
                   Change{v3, v3_old, 98, 3}, Change{v3, v3_old, 98, 8}, Change{v3, v3_old, 98, 0x20},
                   Change{v3, v3_old, 98, 0x40}, Change{v3, v3_old, 98, '\x80'}, Change{v3, v3_old, 99, 1},
                   Change{v2p, v2s, 96, 25}, Change{v2p, v2s, 97, 2}, Change{v2p, v2s, 98, 1},
                   Change{v2p, v2s, 98, 0x10}, Change{v2p, v2s, 99, 1}}) {
    std::string bad = *c.patch, result;
    bad[c.at] = c.value;
    qrb::tools::PatchOutcome outcome = qrb::tools::apply_patch(*c.source, bad, &result);
    int version = c.patch == v3 ? 3 : 2;
    EXPECT_EQ(outcome.fault, qrb::tools::PatchFault::damaged) << version << " " << c.at << " " << int{c.value};
    EXPECT_EQ(outcome.detail, "damaged: its header is not one this tool writes") << version << " " << c.at;
  }
}

// A patch kept from the build before the stream codings, made by its
// maker: every later build applies it, through the library and the tool.
TEST(PatchVersionTest, VersionTwoPatchOfAnEarlierMakerStillApplies) {
  std::string old_bytes = read_host_file(data + "/v2-old.bin"), new_bytes = read_host_file(data + "/v2-new.bin");
  std::string patch = read_host_file(data + "/v2.pat");
  ASSERT_EQ(qrb::tools::get_u32(patch.data() + 8), 2u);
  std::string result;
  qrb::tools::PatchOutcome outcome = qrb::tools::apply_patch(old_bytes, patch, &result);
  ASSERT_TRUE(outcome.ok()) << outcome.detail;
  EXPECT_TRUE(result == new_bytes);
  ScopedWorkDir dir;
  write_host_file("MOD.BIN", old_bytes);
  write_host_file("X.PAT", patch);
  ASSERT_EQ(run_shell(bin + "/qrbpatch /Q -f:MOD.BIN X.PAT"), 0);
  EXPECT_TRUE(read_host_file("MOD.BIN") == new_bytes);
}

}  // namespace
