#include <gtest/gtest.h>

#include <string>

#include "codec/module_digests.h"
#include "codec/sha256.h"
#include "tool_test_support.h"

// Patches made by Debian's bsdiff apply with qrbpatch, and BSDIFF40 files
// made by qrbdiff apply with Debian's bspatch, on the built executables.
namespace {

const std::string bin = QRB_BIN_DIR;

class InteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A real executable and a version of it with scattered changes, as two
    // builds differ.
    old_ = read_host_file(bin + "/qrbpatch").substr(0, 300000);
    new_ = edited(old_, 40, 41);
    write_host_file("old.bin", old_);
    write_host_file("new.bin", new_);
  }
  static void require(const char* peer) {
    if (!host_exists(peer)) GTEST_SKIP() << peer << " is not installed";
  }
  ScopedWorkDir dir_;
  std::string old_, new_;
};

// A BSDIFF40 file checks nothing of the module it is applied to: qrbpatch
// takes one only with the package's digest file, or when told to take it
// unchecked.
TEST_F(InteropTest, DebianBsdiffPatchAppliesWithQrbpatchWhenTheDigestFileVouchesForIt) {
  require("/usr/bin/bsdiff");
  ASSERT_EQ(run_shell("/usr/bin/bsdiff old.bin new.bin debian.patch"), 0);
  write_host_file("MOD.BIN", old_);
  EXPECT_EQ(run_shell(bin + "/qrbpatch /Q /NOP -f:mod.bin /NOSUBDIRSEARCH debian.patch 2>/dev/null"), 1);
  EXPECT_TRUE(read_host_file("MOD.BIN") == old_);

  qrb::tools::ModuleDigests digests;
  digests.pak_num = 7;
  digests.modules.push_back({"MOD.BIN", old_.size(), qrb::tools::sha256_of(old_), new_.size(),
                             qrb::tools::sha256_of(new_)});
  write_host_file("digests", qrb::tools::encode_module_digests(digests));
  ASSERT_EQ(run_shell(bin + "/qrbpatch /Q /NOP -f:mod.bin /NOSUBDIRSEARCH /DIGESTS:digests debian.patch"), 0);
  EXPECT_TRUE(read_host_file("MOD.BIN") == new_);

  write_host_file("MOD.BIN", old_);
  ASSERT_EQ(run_shell(bin + "/qrbpatch /Q /NOP -f:mod.bin /NOSUBDIRSEARCH /UNCHECKED debian.patch"), 0);
  EXPECT_TRUE(read_host_file("MOD.BIN") == new_);
}

TEST_F(InteropTest, QrbdiffBsdiff40AppliesWithDebianBspatch) {
  require("/usr/bin/bspatch");
  ASSERT_EQ(run_shell(bin + "/qrbdiff --quiet --format=bsdiff40 old.bin new.bin ours.patch"), 0);
  ASSERT_EQ(run_shell("/usr/bin/bspatch old.bin result.bin ours.patch"), 0);
  EXPECT_TRUE(read_host_file("result.bin") == new_);
}

TEST_F(InteropTest, QrbdiffPatchAppliesWithQrbpatchOnly) {
  ASSERT_EQ(run_shell(bin + "/qrbdiff --quiet old.bin new.bin ours.qp"), 0);
  write_host_file("MOD.BIN", old_);
  ASSERT_EQ(run_shell(bin + "/qrbpatch /Q -f:MOD.BIN ours.qp"), 0);
  EXPECT_TRUE(read_host_file("MOD.BIN") == new_);
  // Applying it again finds the module at the new level and keeps it.
  EXPECT_EQ(run_shell(bin + "/qrbpatch /Q -f:MOD.BIN ours.qp"), 0);
  EXPECT_TRUE(read_host_file("MOD.BIN") == new_);
  if (host_exists("/usr/bin/bspatch")) {
    EXPECT_NE(run_shell("/usr/bin/bspatch old.bin other.bin ours.qp 2>/dev/null"), 0);
  }
}

}  // namespace
