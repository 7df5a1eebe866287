/*
 * Builds a small package from two modules on the host and decodes the digest file written beside
 * them. One module is shipped as a patch and the other as a full replacement, yet the digest file
 * must describe both the same way, with sizes and SHA-256 values of the old and new level. The
 * values are compared with digests taken directly from the test's own contents.
 */
#include <gtest/gtest.h>

#include <string>

#include "codec/module_digests.h"
#include "codec/sha256.h"
#include "pack/qrbpack_tool.h"
#include "tool_test_support.h"

namespace qrb::tools {
namespace {

// The package builder writes both levels of every module, patched or
// replaced, and refuses a package file that would take the digest file's
// name.
TEST(ModuleDigestsTest, PackageBuilderRecordsBothLevelsOfEveryModule) {
  ScopedWorkDir dir;
  std::string base_x = random_bytes(5000, 61), new_x = edited(base_x, 7, 62);
  write_host_file("ga/X.DLL", base_x);
  write_host_file("v2/X.DLL", new_x);
  write_host_file("ga/Y.DLL", "old y");
  write_host_file("v2/Y.DLL", "new y!");
  write_host_file("desc.txt",
           "package 44\n"
           "module X.DLL dir=\\QRB\\DLL base=ga/X.DLL new=v2/X.DLL patch=X.PAT\n"
           "module Y.DLL dir=\\QRB\\DLL base=ga/Y.DLL new=v2/Y.DLL replace\n");
  // The builder needs the patch program to make X.PAT, so that program must already be built in
  // the binary directory.
  std::string tool = "--patch-tool=" + std::string(QRB_BIN_DIR) + "/qrbpatch";
  ToolRun run = run_tool(run_qrbpack, {tool, "desc.txt", "pkg"});
  ASSERT_EQ(run.status, 0) << run.err;
  ModuleDigests d;
  std::string error;
  ASSERT_TRUE(decode_module_digests(read_host_file("pkg/MODULE.SHA"), &d, &error)) << error;
  EXPECT_EQ(d.pak_num, 44);
  ASSERT_EQ(d.modules.size(), 2u);
  EXPECT_EQ(d.modules[0].module_name, "X.DLL");
  EXPECT_EQ(d.modules[0].base_sha256, sha256_of(base_x));
  // The digest is that of the finished new level, not of the patch file that leads to it.
  EXPECT_EQ(d.modules[0].new_sha256, sha256_of(new_x));
  EXPECT_EQ(d.modules[0].new_size, new_x.size());
  EXPECT_EQ(d.modules[1].module_name, "Y.DLL");
  EXPECT_EQ(d.modules[1].base_size, 5u);
  EXPECT_EQ(d.modules[1].base_sha256, sha256_of("old y"));
  EXPECT_EQ(d.modules[1].new_sha256, sha256_of("new y!"));

  // The name is written in small letters and must still collide with MODULE.SHA. Both levels of Y
  // exist, so the name is what the builder refuses.
  write_host_file("clash.txt", "package 45\nmodule module.sha dir=\\QRB base=ga/Y.DLL new=v2/Y.DLL replace\n");
  ToolRun clash = run_tool(run_qrbpack, {tool, "clash.txt", "pkg2"});
  EXPECT_EQ(clash.status, 1);
  EXPECT_NE(clash.err.find("MODULE.SHA"), std::string::npos) << clash.err;
}

}  // namespace
}  // namespace qrb::tools
