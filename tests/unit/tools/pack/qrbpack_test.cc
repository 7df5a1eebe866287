/*
 * Runs qrbpack's build, --check and --show commands on two small modules, then tests the
 * description parser and the manifest encoder on their own. Each package test starts from the base
 * and new levels that the fixture writes, and build() turns a description into the directory pkg.
 * Later --check runs compare that package with the base levels under tree. Files are named
 * relative to the working directory, so the drive table, the description and the commands must
 * agree on it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/log_record.h"
#include "codec/manifest.h"
#include "codec/text_mode.h"
#include "pack/pack_description.h"
#include "pack/package_build.h"
#include "pack/qrbpack_tool.h"
#include "tool_test_support.h"

namespace qrb::tools {
namespace {

ToolRun qrbpack(const std::vector<std::string>& args) { return run_tool(run_qrbpack, args); }

// Base and new levels of two modules, and a description that patches one
// and replaces the other.
class QrbpackTest : public ::testing::Test {
 protected:
  // The same base bytes go under ga, where the build reads them, and under tree, where --check
  // looks for them, so a test can alter one without the other.
  void SetUp() override {
    base_x_ = random_bytes(10000, 31);
    new_x_ = edited(base_x_, 9, 32);
    write_host_file("ga/X.DLL", base_x_);
    write_host_file("v2/X.DLL", new_x_);
    write_host_file("ga/Y.DLL", "old y");
    // 10 bytes: its size holds the byte 0x0A, which text mode doubles.
    write_host_file("v2/Y.DLL", "new y 0123");
    // The attribute sits on the new level only; the build test expects to find it again on the
    // package's copy.
    set_xattr("v2/Y.DLL", "user.qrb.level", "2");
    // Lower case on purpose: the description says X.DLL, so the check has to find the module
    // without regard to case.
    write_host_file("tree/QRB/DLL/x.dll", base_x_);
    write_host_file("tree/QRB/DLL/Y.DLL", "old y");
  }

  // Every description starts with package 12, which the build test finds again as pak_num 12 in
  // the manifest.
  static std::string description(const std::string& modules) { return "package 12\n" + modules; }

  // Overwrites desc.txt and hands back the run without judging it, so that the refusal tests can
  // use it as well. The qrbpatch program must already be in QRB_BIN_DIR, since the build copies it
  // as PATCH.EXE.
  ToolRun build(const std::string& modules) {
    write_host_file("desc.txt", description(modules));
    return qrbpack({"--patch-tool=" + std::string(QRB_BIN_DIR) + "/qrbpatch", "desc.txt", "pkg"});
  }

  // One dir is written with backslashes and one with slashes; the manifest must hold both as
  // \QRB\DLL. The quotes let text2 contain a blank.
  const std::string two_modules_ =
      "module X.DLL dir=\\QRB\\DLL base=ga/X.DLL new=v2/X.DLL patch=X.PAT text1=T1 value=7\n"
      "module Y.DLL dir=/QRB/DLL base=ga/Y.DLL new=v2/Y.DLL replace text2=\"a b\"\n";
  ScopedWorkDir dir_;
  std::string base_x_, new_x_;
};

TEST_F(QrbpackTest, BuildsAPackageTheInstallerReads) {
  ToolRun run = build(two_modules_);
  ASSERT_EQ(run.status, 0) << run.err;
  std::string stored = read_host_file("pkg/module.log");
  ManifestHeader h;
  // The decoder gets a bare pointer, so there is room for the largest entry count, not just for
  // the two expected here.
  std::vector<ManifestEntry> e(manifest_max_entries);
  ASSERT_FALSE(decode_manifest(text_decode(stored), &h, e.data()).found);
  ASSERT_EQ(h.entry_count, 2u);
  // Each base level is rounded up to whole 512-byte units: 10000 bytes take 20 units, or 10240,
  // and the 5 bytes of Y.DLL take 512.
  EXPECT_EQ(h.archive_bytes, 10240u + 512u);
  EXPECT_EQ(h.level_sizes[0], static_cast<std::int32_t>(new_x_.size()));
  EXPECT_EQ(h.level_sizes[1], 10);
  // The size 10 is stored as byte 0x0A, which text mode writes as CR LF. Decoding must take the
  // extra byte out again, or the length checked next would be off.
  EXPECT_NE(stored.find("\r\n"), std::string::npos);
  EXPECT_EQ(text_decode(stored).size(), manifest_header_size + 2 * manifest_entry_size);
  EXPECT_EQ(field_text(e[0].module_name), "X.DLL");
  EXPECT_EQ(field_text(e[0].pathname), "\\QRB\\DLL");
  EXPECT_EQ(field_text(e[0].patchname), "X.PAT");
  EXPECT_EQ(e[0].apply_patch, 1);
  EXPECT_EQ(e[0].base_size, base_x_.size());
  EXPECT_EQ(field_text(e[0].carried_text_1), "T1");
  EXPECT_EQ(e[0].carried_value, 7);
  EXPECT_EQ(e[0].pak_num, 12);
  EXPECT_EQ(field_text(e[1].pathname), "\\QRB\\DLL");
  EXPECT_EQ(e[1].apply_patch, 0);
  EXPECT_EQ(field_text(e[1].carried_text_2), "a b");
  EXPECT_EQ(read_host_file("pkg/Y.DLL"), "new y 0123");
  ASSERT_EQ(xattrs_of("pkg/Y.DLL").size(), 1u);
  EXPECT_EQ(xattrs_of("pkg/Y.DLL")[0].value, "2");
  EXPECT_EQ(read_host_file("pkg/PATCH.EXE"), read_host_file(std::string(QRB_BIN_DIR) + "/qrbpatch"));
  ToolRun check = qrbpack({"--check", "pkg", "tree"});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  ToolRun show = qrbpack({"--show", "pkg"});
  EXPECT_EQ(show.status, 0);
  EXPECT_NE(show.out.find("patch X.PAT"), std::string::npos) << show.out;
}

TEST_F(QrbpackTest, CheckFindsAPatchThatDoesNotFitItsBase) {
  ASSERT_EQ(build(two_modules_).status, 0);
  // Cut to no more than the base's size, so that added length is not what gives the file away: the
  // changed bytes must be noticed. Y.DLL is still judged after X.DLL fails.
  write_host_file("tree/QRB/DLL/x.dll", edited(base_x_, 1, 33).substr(0, base_x_.size()));
  ToolRun check = qrbpack({"--check", "pkg", "tree"});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("X.DLL: "), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("Y.DLL: the replacement is the new level"), std::string::npos) << check.out;
}

// The package and the base tree named as the installer names them, through
// the drive table, or as host directories; a name that is neither says so.
TEST_F(QrbpackTest, CheckTakesHostDirectoriesOrQrbPaths) {
  ASSERT_EQ(build(two_modules_).status, 0);
  std::string here = std::filesystem::current_path().string();
  // B: stands for the work directory and C: for tree, so B:\PKG leads to pkg and C: to the base
  // tree. Q: is left out of the table for the failing case.
  write_host_file("drives", "B: .\nC: tree fixed\n");
  struct Case {
    std::vector<std::string> operands;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"pkg", "tree"}, 0, ""},
      {{"B:\\PKG", "C:"}, 0, ""},
      {{"b:/pkg", "tree"}, 0, ""},
      {{here + "/pkg", "C:\\"}, 0, ""},
      {{"Q:\\PKG", "tree"}, 1,
       "qrbpack: Q:\\PKG: Q:\\PKG: cannot open: No such file or directory\n"
       "qrbpack: Q:\\PKG is no host directory, nor a drive or directory of the drive table\n"},
  };
  // The environment belongs to the whole test process, so the variable is removed after the loop.
  // The loop uses EXPECT and not ASSERT, because an early return would leave it set for later
  // tests.
  setenv("QRB_DRIVES", (here + "/drives").c_str(), 1);
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--check"};
    args.insert(args.end(), c.operands.begin(), c.operands.end());
    ToolRun check = qrbpack(args);
    EXPECT_EQ(check.status, c.status) << c.operands[0] << "\n" << check.out << check.err;
    EXPECT_EQ(check.err, c.err) << c.operands[0];
    if (c.status == 0) {
      EXPECT_NE(check.out.find("Y.DLL: the replacement is the new level"), std::string::npos)
          << check.out;
    }
  }
  unsetenv("QRB_DRIVES");
}

// Cases differ from a valid description in the point they name. The length cases sit just past the
// limit: a 20-byte module name, an 8-byte text and a 64-byte dir are refused.
TEST_F(QrbpackTest, RefusesWhatTheInstallerWouldRefuse) {
  const std::string tail = " dir=\\QRB base=ga/Y.DLL new=v2/Y.DLL";
  std::string fifty_one;
  for (int i = 0; i < 51; ++i) fifty_one += "module M" + std::to_string(i) + ".DLL" + tail + " replace\n";
  struct Case {
    const char* name;
    std::string modules;
  } cases[] = {
      {"51 modules", fifty_one},
      {"no module", ""},
      {"empty name", "module \"\"" + tail + " replace\n"},
      {"backslash in name", "module A\\B.DLL" + tail + " replace\n"},
      {"slash in name", "module A/B.DLL" + tail + " replace\n"},
      {"colon in name", "module C:B.DLL" + tail + " replace\n"},
      {"dot", "module ." + tail + " replace\n"},
      {"dot dot", "module .." + tail + " replace\n"},
      {"same name folded", "module Y.DLL" + tail + " replace\nmodule y.dll" + tail + " replace\n"},
      {"patch name with a separator", "module Y.DLL" + tail + " patch=sub\\Y.PAT\n"},
      {"patch name dot dot", "module Y.DLL" + tail + " patch=..\n"},
      {"name too long", "module ABCDEFGHIJKLMNOP.DLL" + tail + " replace\n"},
      {"patch name too long", "module Y.DLL" + tail + " patch=ABCDEFGHIJKLMNOP.PAT\n"},
      {"text too long", "module Y.DLL" + tail + " replace text1=EIGHTCHR\n"},
      {"dir too long", "module Y.DLL dir=\\" + std::string(63, 'D') + " base=ga/Y.DLL new=v2/Y.DLL replace\n"},
      {"dir without backslash", "module Y.DLL dir=QRB base=ga/Y.DLL new=v2/Y.DLL replace\n"},
      {"patch file over a module", "module X.DLL" + tail + " patch=Y.DLL\nmodule Y.DLL" + tail + " replace\n"},
      {"missing new level", "module Y.DLL" + tail + " replace new=v2/NONE.DLL\n"},
  };
  for (const Case& c : cases) {
    ToolRun run = build(c.modules);
    EXPECT_EQ(run.status, 1) << c.name;
    // A refusal is exactly one line of error output, so the user sees one cause and no follow-on
    // messages.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.name << ": " << run.err;
    // The cases share one work directory, so a manifest left by one of them would make the later
    // ones fail too.
    EXPECT_FALSE(host_exists("pkg/module.log")) << c.name;
  }
  // Must come after the loop, because this build succeeds and leaves pkg/module.log behind.
  EXPECT_EQ(build("module ABCDEFGHIJKLMNO.DLL" + tail + " replace text1=SEVENCH\n").status, 0)
      << "a 19-byte name and a 7-byte text fit their fields";
}

// A file where the package directory goes is named as what is in the way,
// and stays as it was.
TEST_F(QrbpackTest, AFileInPlaceOfThePackageDirectoryIsInTheWay) {
  write_host_file("pkg", "notes");
  ToolRun run = build(two_modules_);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "qrbpack: desc.txt: pkg: cannot create: File exists\n");
  EXPECT_EQ(read_host_file("pkg"), "notes");
}

TEST(PackDescriptionTest, ErrorsNameTheLine) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"module X.DLL dir=\\ base=a new=b patch\n", "line 1: package must come before the modules"},
      {"package 1\nmodule X.DLL base=a new=b patch\n", "line 2: module X.DLL has no dir="},
      {"package 1\n\n# note\nmodule X.DLL dir=\\ base=a new=b\n", "line 4: module X.DLL wants patch or replace"},
      {"package 1\nmodule X.DLL dir=\\ base=a new=b patch replace\n", "line 2: give patch or replace once"},
      {"package -1\n", "line 1: package wants a number from 0 to 2147483647"},
      {"package 1\nmodule X.DLL dir=\\ base=a new=b patch value=x\n", "line 2: value= wants a 32-bit number"},
      {"package 1\nmodule X.DLL dir=\"\\ base=a\n", "line 2: a double quote is not closed"},
      {"pakage 1\n", "line 1: unknown statement pakage"},
      {"", "no package line"},
      {"package 12\n", "no module line"},
      {"package 12\n\n# modules follow\n", "no module line"},
  };
  for (const Case& c : cases) {
    PackDescription desc;
    std::string error;
    EXPECT_FALSE(parse_description(c.text, ".", &desc, &error)) << c.text;
    EXPECT_EQ(error, c.error);
  }
  PackDescription desc;
  std::string error;
  // The relative base is joined to the directory given, so x becomes d/x, while the absolute new
  // level stays as it is. A bare patch takes its file name from the module, A.DLL giving A.PAT.
  ASSERT_TRUE(parse_description("package 3\nmodule A.DLL dir=\\ base=x new=/abs/y patch\n", "d", &desc, &error));
  EXPECT_EQ(desc.modules[0].patchname, "A.PAT");
  EXPECT_EQ(desc.modules[0].base_file, "d/x");
  EXPECT_EQ(desc.modules[0].new_file, "/abs/y");
}

TEST(PackageManifestTest, ArchiveBytesRoundEachBaseUp) {
  PackDescription desc;
  desc.pak_num = 5;
  for (const char* name : {"A.DLL", "B.DLL", "C.DLL"}) {
    PackModule m;
    m.module_name = name;
    m.pathname = "\\";
    m.patch = false;
    desc.modules.push_back(m);
  }
  std::string content, error;
  // Each pair is a base size and a new size. Bases of 1, 512 and 513 bytes take 512, 512 and 1024,
  // so an exact multiple gains nothing and one byte more costs a whole unit. The new sizes do not
  // enter the sum.
  ASSERT_TRUE(encode_package_manifest(desc, {{1, 9}, {512, 9}, {513, 9}}, &content, &error)) << error;
  ManifestHeader h;
  // The encoder's content is not yet in text mode, so the header can be copied straight from its
  // first bytes.
  std::memcpy(&h, content.data(), sizeof h);
  EXPECT_EQ(h.archive_bytes, 512u + 512u + 1024u);
}

}  // namespace
}  // namespace qrb::tools
