// A fix package whose patch file is a BSDIFF40 file, installed by the real
// installer with the real tools. The format checks nothing of the module it
// is applied to; the package's MODULE.SHA gives both levels, and PATCH.EXE
// applies the file only to the base level and keeps the result only when it
// is the new level. Anything else ends the install with the module as it
// was and unrecorded.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/real_tools_scene.h"

namespace qrb_e2e {
namespace {

constexpr const char* patched_output =
    "ARCHIVING QRB 2.1 BASE MODULES TO D: ...\n"
    "PATCHING BASE MODULES...\n"
    "PATCHING X.DLL ... \n"
    "Fix successfully applied.\n";
constexpr const char* refused_output =
    "ARCHIVING QRB 2.1 BASE MODULES TO D: ...\n"
    "PATCHING BASE MODULES...\n"
    "PATCHING X.DLL ... \n"
    "Execution of PATCH.EXE terminated prematurely. Program ended.\n";

class Bsdiff40PackageTest : public RealToolsScene {
 protected:
  void SetUp() override {
    base = level_bytes(7, 9000, "ga");
    fixed = level_bytes(7, 9300, "level-1");
    put_source("ga/X.DLL", base);
    put_source("v1/X.DLL", fixed);
    build_package("PAK", "package 1301\nmodule X.DLL dir=\\QRB\\DLL base=ga/X.DLL new=v1/X.DLL patch=X.PAT\n");
    // The packager's patch is a standard one.
    RunResult made = box.run_program(tool_binary("qrbdiff"), {"--quiet", "--format=bsdiff40", src() + "/ga/X.DLL",
                                                              src() + "/v1/X.DLL", box.host_path('B', "PAK/X.PAT")});
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(box.read_file('B', "PAK/X.PAT").substr(0, 8), "BSDIFF40");
  }

  bool recorded() const {
    return box.exists('C', "QRB/INSTALL/LOGU001.QRB") || box.exists('C', "QRB/INSTALL/LOGU001.BAK");
  }

  std::string base, fixed;
};

TEST_F(Bsdiff40PackageTest, PatchesTheBaseLevelThatTheDigestFileGives) {
  box.put_file('C', "QRB/DLL/X.DLL", base, {{"user.qrb.type", "dll"}});
  RunResult r = install("PAK");
  EXPECT_EQ(r.out, patched_output) << r.err;
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(box.read_file('C', "QRB/DLL/X.DLL") == fixed);
  EXPECT_EQ(box.read_xattrs('C', "QRB/DLL/X.DLL"), (Xattrs{{"user.qrb.type", "dll"}}));
  EXPECT_TRUE(box.exists('C', "QRB/INSTALL/LOGU001.QRB"));
}

// Each case damages the package or the system so that the BSDIFF40 file
// would be applied to something it was not made for, or with nothing that
// vouches for it. A digest file that is no digest file is refused by the
// installer before anything changes; PATCH.EXE refuses the rest.
TEST_F(Bsdiff40PackageTest, RefusesWhatTheDigestFileDoesNotVouchFor) {
  struct Case {
    const char* name;
    std::string installed;  // X.DLL on the target
    void (*spoil)(Sandbox&, const std::string& base, const std::string& fixed);
    const char* says;  // in PATCH.EXE's diagnostic; "" where PATCH.EXE does not run
    std::string output = refused_output;
  };
  std::string same_size_other = base;
  same_size_other[4000] = static_cast<char>(same_size_other[4000] ^ 0x5A);
  const Case cases[] = {
      {"another module of the base size", same_size_other, [](Sandbox&, const std::string&, const std::string&) {},
       "not the level this patch applies to"},
      {"no digest file", base,
       [](Sandbox& b, const std::string&, const std::string&) {
         std::filesystem::remove(b.host_path('B', "PAK/MODULE.SHA"));
       },
       "MODULE.SHA"},
      {"a digest file that does not list the module", base,
       [](Sandbox& b, const std::string&, const std::string&) {
         std::string text = b.read_file('B', "PAK/MODULE.SHA");
         text.replace(text.find("X.DLL\n"), 6, "Z.DLL\n");
         b.put_file('B', "PAK/MODULE.SHA", text);
       },
       "lists no module X.DLL"},
      {"a damaged digest file", base,
       [](Sandbox& b, const std::string&, const std::string&) {
         b.put_file('B', "PAK/MODULE.SHA", b.read_file('B', "PAK/MODULE.SHA").substr(0, 40));
       },
       "",
       "The digest file B:\\PAK\\MODULE.SHA cannot be used: it is not a digest file: line 3: the "
       "file ends inside a line.\nCannot install fix. Program ended.\n"},
      {"a patch that makes another level", base,
       [](Sandbox& b, const std::string& base_level, const std::string& new_level) {
         std::string other = new_level;
         other[10] = static_cast<char>(other[10] ^ 1);
         write_host_file(b.root() + "/other.bin", other);
         write_host_file(b.root() + "/base.bin", base_level);
         b.run_program(tool_binary("qrbdiff"), {"--quiet", "--format=bsdiff40", b.root() + "/base.bin",
                                                  b.root() + "/other.bin", b.host_path('B', "PAK/X.PAT")});
       },
       "not the level this patch makes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    std::filesystem::remove_all(box.host_path('D', "ARCHIVE"));
    c.spoil(box, base, fixed);
    box.put_file('C', "QRB/DLL/X.DLL", c.installed, {{"user.qrb.type", "dll"}});
    RunResult r = install("PAK");
    EXPECT_EQ(r.out, c.output);
    if (*c.says == '\0') {
      EXPECT_EQ(r.err, "");
      EXPECT_FALSE(box.exists('D', "ARCHIVE"));
    } else {
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_TRUE(box.read_file('C', "QRB/DLL/X.DLL") == c.installed);
    EXPECT_EQ(box.read_xattrs('C', "QRB/DLL/X.DLL"), (Xattrs{{"user.qrb.type", "dll"}}));
    EXPECT_FALSE(recorded());
    EXPECT_EQ(temporary_names_in(box.host_path('C', "QRB/DLL")), std::vector<std::string>{});
  }
}

// The package builder's check agrees with PATCH.EXE: it applies each patch
// to the base tree and compares both levels with MODULE.SHA.
TEST_F(Bsdiff40PackageTest, PackageCheckComparesBothLevelsWithTheDigestFile) {
  write_host_file(box.root() + "/good/QRB/DLL/X.DLL", base);
  std::string other = base;
  other[123] = static_cast<char>(other[123] ^ 0x33);
  write_host_file(box.root() + "/other/QRB/DLL/X.DLL", other);
  RunResult good = box.run_program("qrbpack", {"--check", box.host_path('B', "PAK"), box.root() + "/good"});
  EXPECT_EQ(good.status, 0) << good.out << good.err;
  EXPECT_EQ(good.out, "X.DLL: the patch gives the new level\n");
  RunResult bad = box.run_program("qrbpack", {"--check", box.host_path('B', "PAK"), box.root() + "/other"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.out.find("is not the base level that MODULE.SHA gives"), std::string::npos) << bad.out;
  std::filesystem::remove(box.host_path('B', "PAK/MODULE.SHA"));
  RunResult none = box.run_program("qrbpack", {"--check", box.host_path('B', "PAK"), box.root() + "/good"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("MODULE.SHA"), std::string::npos) << none.err;
}

}  // namespace
}  // namespace qrb_e2e
