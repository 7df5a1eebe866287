// The tools reach the same files as the installer. Run by the installer (in
// a module's directory, with the drive table), a tool resolves its names
// inside the drive that holds its working directory: a symbolic link that
// climbs out of the drive stays in it, as it does for the installer. Run by
// hand outside every drive, a tool stays below its working directory and
// refuses a name or a link that leads elsewhere. A sentinel directory beside
// the drives holds what a link out of the drive points at; it must stay as
// it was, and none of its bytes or attributes may reach a module.
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/real_tools_scene.h"

namespace qrb_e2e {
namespace {

namespace fs = std::filesystem;

// Every file below `dir` with its content and user.* attributes.
std::map<std::string, FileState> host_tree(const std::string& dir) {
  std::map<std::string, FileState> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    FileState state;
    state.content = read_host_file(entry.path());
    state.xattrs = qrb::support::xattrs_of(entry.path());
    out[fs::relative(entry.path(), dir)] = state;
  }
  return out;
}


class ToolConfinementTest : public RealToolsScene {
 protected:
  void SetUp() override {
    base = level_bytes(21, 8000, "ga");
    fixed = level_bytes(21, 8200, "level-1");
    put_source("ga/X.DLL", base);
    put_source("v1/X.DLL", fixed);
    build_package("PAK", "package 1501\nmodule X.DLL dir=\\QRB\\DLL base=ga/X.DLL new=v1/X.DLL patch=X.PAT\n");
    sentinel = box.root() + "/sentinel";
    // What the links reach on the host: a valid base module, its patch and
    // a hold file of other attributes, all outside the drives.
    write_host_file(sentinel + "/X.DLL", base);
    set_xattr(sentinel + "/X.DLL", "user.where", "outside");
    write_host_file(sentinel + "/ONLY.DLL", base);
    write_host_file(sentinel + "/X.PAT", box.read_file('B', "PAK/X.PAT"));
    ASSERT_EQ(run_in(sentinel, tool_binary("atrkit"), {"X.DLL", "TEMPEA.EAS", "/S"}).status, 0);
    sentinel_before = host_tree(sentinel);
    ASSERT_EQ(sentinel_before.count("TEMPEA.EAS"), 1u);
    // Inside the drive the same links lead to C:\sentinel.
    box.put_file('C', "sentinel/X.DLL", base, {{"user.where", "inside"}});
  }

  std::string dll_dir() const { return box.host_path('C', "QRB/DLL"); }

  std::string base, fixed, sentinel;
  std::map<std::string, FileState> sentinel_before;
};

// The installer's three tool runs in the module's directory, X.DLL being a
// link that climbs out of the drive: the tools patch and keep the
// attributes of the file the link leads to inside the drive.
TEST_F(ToolConfinementTest, InADriveALinkOutOfTheDriveIsResolvedInsideIt) {
  box.link('C', "QRB/DLL/X.DLL", "../../../sentinel/X.DLL");
  box.put_file('C', "QRB/DLL/X.PAT", box.read_file('B', "PAK/X.PAT"));
  EXPECT_EQ(run_in(dll_dir(), tool_binary("atrkit"), {"X.DLL", "TEMPEA.EAS", "/S"}).status, 0);
  RunResult patched = run_in(dll_dir(), tool_binary("qrbpatch"), {"/Q", "/NOP", "-f:X.DLL", "/NOSUBDIRSEARCH", "X.PAT"});
  EXPECT_EQ(patched.status, 0) << patched.err;
  EXPECT_EQ(run_in(dll_dir(), tool_binary("atrkit"), {"X.DLL", "TEMPEA.EAS", "/J"}).status, 0);
  EXPECT_TRUE(box.read_file('C', "QRB/DLL/X.DLL") == fixed);
  EXPECT_EQ(box.read_xattrs('C', "QRB/DLL/X.DLL"), (Xattrs{{"user.where", "inside"}}));
  EXPECT_FALSE(box.exists('C', "QRB/DLL/TEMPEA.EAS"));
  EXPECT_TRUE(box.read_file('C', "sentinel/X.DLL") == base);
  EXPECT_EQ(host_tree(sentinel), sentinel_before);
}

// What a link leads to outside the drive does not exist for a tool in the
// drive: each run fails and changes nothing.
TEST_F(ToolConfinementTest, InADriveWhatOnlyExistsOutsideTheDriveIsNotFound) {
  struct Case {
    const char* what;
    const char* link_name;
    const char* link_target;
    const char* tool;
    std::vector<std::string> args;
  } cases[] = {
      {"module", "QRB/DLL/Y.DLL", "../../../sentinel/ONLY.DLL", "qrbpatch", {"/Q", "-f:Y.DLL", "/NOSUBDIRSEARCH", "X.PAT"}},
      {"module to save", "QRB/DLL/Y.DLL", "../../../sentinel/ONLY.DLL", "atrkit", {"Y.DLL", "TEMPEA.EAS", "/S"}},
      {"patch file", "QRB/DLL/Y.PAT", "../../../sentinel/X.PAT", "qrbpatch", {"/Q", "-f:Z.DLL", "Y.PAT"}},
      {"hold file", "QRB/DLL/TEMPEA.EAS", "../../../sentinel/TEMPEA.EAS", "atrkit", {"X.DLL", "TEMPEA.EAS", "/J"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dll_dir());
    box.make_dir('C', "QRB/DLL");
    box.put_file('C', "QRB/DLL/X.DLL", base);
    box.put_file('C', "QRB/DLL/Z.DLL", base);
    box.put_file('C', "QRB/DLL/X.PAT", box.read_file('B', "PAK/X.PAT"));
    box.link('C', c.link_name, c.link_target);
    TreeSnapshot before = box.snapshot('C');
    RunResult r = run_in(dll_dir(), tool_binary(c.tool), c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("not found"), std::string::npos) << r.err;
    EXPECT_EQ(box.snapshot('C'), before);
    EXPECT_EQ(host_tree(sentinel), sentinel_before);
  }
}

// By hand, in a directory that no drive holds: names and links that leave
// it are refused, a link that stays inside it is followed.
TEST_F(ToolConfinementTest, OutsideEveryDriveNothingLeavesTheWorkingDirectory) {
  std::string loose = box.root() + "/loose";
  struct Case {
    const char* what;
    const char* tool;
    std::vector<std::string> args;
  } cases[] = {
      {"module link", "qrbpatch", {"/Q", "-f:OUT.DLL", "X.PAT"}},
      {"module name", "qrbpatch", {"/Q", "-f:../sentinel/X.DLL", "X.PAT"}},
      {"patch link", "qrbpatch", {"/Q", "-f:X.DLL", "OUT.PAT"}},
      {"patch name", "qrbpatch", {"/Q", "-f:X.DLL", "../sentinel/X.PAT"}},
      {"module link to save", "atrkit", {"OUT.DLL", "TEMPEA.EAS", "/S"}},
      {"hold file link", "atrkit", {"X.DLL", "OUT.EAS", "/J"}},
      {"hold file name", "atrkit", {"X.DLL", "../sentinel/TEMPEA.EAS", "/J"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(loose);
    write_host_file(loose + "/X.DLL", base);
    write_host_file(loose + "/X.PAT", box.read_file('B', "PAK/X.PAT"));
    fs::create_symlink("../sentinel/X.DLL", loose + "/OUT.DLL");
    fs::create_symlink("../sentinel/X.PAT", loose + "/OUT.PAT");
    fs::create_symlink(sentinel + "/TEMPEA.EAS", loose + "/OUT.EAS");
    std::map<std::string, FileState> before = host_tree(loose);
    RunResult r = run_in(loose, tool_binary(c.tool), c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("leads outside the working directory"), std::string::npos) << r.err;
    EXPECT_EQ(host_tree(loose), before);
    EXPECT_EQ(host_tree(sentinel), sentinel_before);
  }
  fs::remove_all(loose);
  write_host_file(loose + "/lib/REAL.DLL", base);
  write_host_file(loose + "/X.PAT", box.read_file('B', "PAK/X.PAT"));
  fs::create_symlink("lib/REAL.DLL", loose + "/X.DLL");
  RunResult inside = run_in(loose, tool_binary("qrbpatch"), {"/Q", "-f:X.DLL", "X.PAT"});
  EXPECT_EQ(inside.status, 0) << inside.err;
  EXPECT_TRUE(read_host_file(loose + "/X.DLL") == fixed);
}

// The whole install: what the installer archives is what the tools patch,
// and the module keeps the attributes of that file, whether QRB_DRIVES
// names the table by an absolute or a relative path (relative to where the
// installer starts, not to the module's directory where the tools run).
TEST_F(ToolConfinementTest, InstallPatchesTheModuleItArchived) {
  for (const char* table : {"", "../drives.tab"}) {
    SCOPED_TRACE(*table ? table : "absolute");
    fs::remove_all(box.host_path('D', "ARCHIVE"));
    fs::remove_all(dll_dir());
    fs::remove_all(box.host_path('C', "QRB/INSTALL"));
    box.make_dir('C', "QRB/INSTALL");
    box.make_dir('C', "QRB/DLL");
    box.link('C', "QRB/DLL/X.DLL", "../../../sentinel/X.DLL");
    if (*table) {
      write_host_file(box.table_path(), box.drive_table());
      box.set_drives_env(table);
    }
    RunResult r = install("PAK");
    EXPECT_EQ(r.out,
              "ARCHIVING QRB 2.1 BASE MODULES TO D: ...\n"
              "PATCHING BASE MODULES...\n"
              "PATCHING X.DLL ... \n"
              "Fix successfully applied.\n")
        << r.err;
    EXPECT_EQ(box.read_xattrs('D', "ARCHIVE/X.DLL"), (Xattrs{{"user.where", "inside"}}));
    EXPECT_TRUE(box.read_file('C', "QRB/DLL/X.DLL") == fixed);
    EXPECT_EQ(box.read_xattrs('C', "QRB/DLL/X.DLL"), (Xattrs{{"user.where", "inside"}}));
    EXPECT_EQ(host_tree(sentinel), sentinel_before);
  }
}

}  // namespace
}  // namespace qrb_e2e
