/*
 * Tests the text form of the module digest list: what encode_module_digests writes, what
 * decode_module_digests accepts and refuses, and how a module is looked up by name. The first
 * tests work on lists built in memory, with two_modules as the shared starting point. The last one
 * runs the package builder on files it has written and decodes the MODULE.SHA that comes out.
 */
#include "common/module_digests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack/qrbpack_tool.h"
#include "tool_test_support.h"

namespace qrb::tools {
namespace {

// The sizes are not those of the digested texts, since encoding and decoding only carry them. The
// second module covers two edge cases: a base size of 0 and a name with a blank in it.
ModuleDigests two_modules() {
  ModuleDigests d;
  d.pak_num = 1201;
  d.modules.push_back({"X.DLL", 20000, sha256_of("base x"), 20340, sha256_of("new x")});
  d.modules.push_back({"MY LIB.DLL", 0, sha256_of(""), 4100, sha256_of("new y")});
  return d;
}

TEST(ModuleDigestsTest, RoundTripKeepsEveryField) {
  ModuleDigests d = two_modules();
  std::string text = encode_module_digests(d);
  // The inner find stops at the first newline and the outer one at the second, so the substring is
  // exactly the two header lines.
  EXPECT_EQ(text.substr(0, text.find('\n', text.find('\n') + 1) + 1), "qrb-module-sha 1\npackage 1201\n");
  // Each line ends with the name, which is why "MY LIB.DLL" can stand there without quotes.
  EXPECT_EQ(text.substr(text.find("20000")),
            "20000 " + hex_of(sha256_of("base x")) + " 20340 " + hex_of(sha256_of("new x")) + " X.DLL\n0 " +
                hex_of(sha256_of("")) + " 4100 " + hex_of(sha256_of("new y")) + " MY LIB.DLL\n");
  ModuleDigests back;
  std::string error;
  ASSERT_TRUE(decode_module_digests(text, &back, &error)) << error;
  EXPECT_EQ(back.pak_num, 1201);
  // An ASSERT, because the loop below indexes both entries.
  ASSERT_EQ(back.modules.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(back.modules[i].module_name, d.modules[i].module_name);
    EXPECT_EQ(back.modules[i].base_size, d.modules[i].base_size);
    EXPECT_EQ(back.modules[i].base_sha256, d.modules[i].base_sha256);
    EXPECT_EQ(back.modules[i].new_size, d.modules[i].new_size);
    EXPECT_EQ(back.modules[i].new_sha256, d.modules[i].new_sha256);
  }
}

TEST(ModuleDigestsTest, FindsANameWithLetterCaseFoldedExactSpellingFirst) {
  ModuleDigests d = two_modules();
  // Now two entries differ only in letter case. A lookup that took the first folded match would
  // give 20000 for "x.dll"; the exact spelling must win and give 1.
  d.modules.push_back({"x.dll", 1, sha256_of("a"), 2, sha256_of("b")});
  ASSERT_NE(d.find("x.dll"), nullptr);
  EXPECT_EQ(d.find("x.dll")->base_size, 1u);
  EXPECT_EQ(d.find("X.DLL")->base_size, 20000u);
  EXPECT_EQ(d.find("my lib.dll")->new_size, 4100u);
  EXPECT_EQ(d.find("Z.DLL"), nullptr);
}

// One kind of damage a case, each refused with the line it is on.
TEST(ModuleDigestsTest, RefusesDamagedFilesNamingTheLine) {
  std::string good = encode_module_digests(two_modules());
  // A well-formed digest, so that a case is refused for its own damage alone; hex.substr(1) leaves
  // 63 of its 64 digits.
  std::string hex = hex_of(sha256_of("a"));
  std::string line3 = good.substr(good.find("20000"), good.find('\n', good.find("20000")) - good.find("20000") + 1);
  struct Case {
    const char* what;
    std::string text;
    const char* line;
  } cases[] = {
      {"empty", "", "line 1"},
      {"another format", "qrb-module-sha 2\npackage 1\n", "line 1"},
      {"no package line", "qrb-module-sha 1\n", "line 2"},
      {"a bad package number", "qrb-module-sha 1\npackage -4\n", "line 2"},
      {"cut inside a line", good.substr(0, good.size() - 3), "line 4"},
      {"a short digest", "qrb-module-sha 1\npackage 1\n5 " + hex.substr(1) + " 6 " + hex + " X.DLL\n", "line 3"},
      {"an upper-case digest", "qrb-module-sha 1\npackage 1\n5 " + std::string(64, 'A') + " 6 " + hex + " X\n", "line 3"},
      {"a size with a leading zero", "qrb-module-sha 1\npackage 1\n05 " + hex + " 6 " + hex + " X.DLL\n", "line 3"},
      {"a size too large", "qrb-module-sha 1\npackage 1\n99999999999999999999 " + hex + " 6 " + hex + " X\n", "line 3"},
      {"two blanks", "qrb-module-sha 1\npackage 1\n5  " + hex + " 6 " + hex + " X.DLL\n", "line 3"},
      {"no name", "qrb-module-sha 1\npackage 1\n5 " + hex + " 6 " + hex + " \n", "line 3"},
      {"a name too long", "qrb-module-sha 1\npackage 1\n5 " + hex + " 6 " + hex + " " + std::string(20, 'N') + "\n", "line 3"},
      {"a control byte in the name", "qrb-module-sha 1\npackage 1\n5 " + hex + " 6 " + hex + " X\rY\n", "line 3"},
      {"a module twice, letter case folded", good + line3.substr(0, line3.size() - 6) + "x.dll\n", "line 5"},
      {"a blank line", good + "\n", "line 5"},
  };
  for (const Case& c : cases) {
    // Made anew for each case, so no message is left over from the one before.
    ModuleDigests d;
    std::string error;
    EXPECT_FALSE(decode_module_digests(c.text, &d, &error)) << c.what;
    EXPECT_EQ(error.rfind(std::string(c.line) + ":", 0), 0u) << c.what << ": " << error;
  }
}

// The package builder writes both levels of every module, patched or
// replaced, and refuses a package file that would take the digest file's
// name.
TEST(ModuleDigestsTest, PackageBuilderRecordsBothLevelsOfEveryModule) {
  ScopedWorkDir dir;
  std::string base_x = random_bytes(5000, 61), new_x = edited(base_x, 7, 62);
  // The ga files are the base levels and the v2 files the new ones. X.DLL is described with a
  // patch and Y.DLL with replace, so both ways into a package are covered.
  write_host_file("ga/X.DLL", base_x);
  write_host_file("v2/X.DLL", new_x);
  write_host_file("ga/Y.DLL", "old y");
  write_host_file("v2/Y.DLL", "new y!");
  write_host_file("desc.txt",
           "package 44\n"
           "module X.DLL dir=\\QRB\\DLL base=ga/X.DLL new=v2/X.DLL patch=X.PAT\n"
           "module Y.DLL dir=\\QRB\\DLL base=ga/Y.DLL new=v2/Y.DLL replace\n");
  std::string tool = "--patch-tool=" + std::string(QRB_BIN_DIR) + "/qrbpatch";
  ToolRun run = run_tool(run_qrbpack, {tool, "desc.txt", "pkg"});
  // Without a package there is no MODULE.SHA to read, so the test stops here and shows the
  // builder's messages.
  ASSERT_EQ(run.status, 0) << run.err;
  ModuleDigests d;
  std::string error;
  ASSERT_TRUE(decode_module_digests(read_host_file("pkg/MODULE.SHA"), &d, &error)) << error;
  EXPECT_EQ(d.pak_num, 44);
  ASSERT_EQ(d.modules.size(), 2u);
  EXPECT_EQ(d.modules[0].module_name, "X.DLL");
  EXPECT_EQ(d.modules[0].base_sha256, sha256_of(base_x));
  EXPECT_EQ(d.modules[0].new_sha256, sha256_of(new_x));
  EXPECT_EQ(d.modules[0].new_size, new_x.size());
  EXPECT_EQ(d.modules[1].module_name, "Y.DLL");
  // "old y" is five bytes: a module replaced whole still has its base level recorded.
  EXPECT_EQ(d.modules[1].base_size, 5u);
  EXPECT_EQ(d.modules[1].base_sha256, sha256_of("old y"));
  EXPECT_EQ(d.modules[1].new_sha256, sha256_of("new y!"));

  // The module is spelled in lower case, so the clash is found only if names are compared with
  // case folded.
  write_host_file("clash.txt", "package 45\nmodule module.sha dir=\\QRB base=ga/Y.DLL new=v2/Y.DLL replace\n");
  ToolRun clash = run_tool(run_qrbpack, {tool, "clash.txt", "pkg2"});
  EXPECT_EQ(clash.status, 1);
  // The message must spell the name in upper case, unlike the description.
  EXPECT_NE(clash.err.find("MODULE.SHA"), std::string::npos) << clash.err;
}

}  // namespace
}  // namespace qrb::tools
