// Packages whose files would land on files they do not own: a patch file
// named as a module of its directory, a module or patch file that lands on
// the installer's own files in \QRB\INSTALL (spelled any way the platform
// reads it, or reached through a link), a name of the temporary-file form,
// and names holding control bytes; and packages that could not be recorded
// as they are: a patched module of no new-level size, a MODULE.SHA that
// cannot be used. Each is refused before anything on any drive changes, no
// tool runs, and qrbadm's plan refuses it for the same reason.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "e2e/flow_fixture.h"

namespace qrb_e2e {
namespace {

const char* const cannot_install = "Cannot install fix. Program ended.\n";

std::string refused(const std::string& reason) {
  return "The manifest B:\\module.log cannot be used: " + reason + ".\n" + cannot_install;
}
std::string digests_refused(const std::string& reason) {
  return "The digest file B:\\MODULE.SHA cannot be used: " + reason + ".\n" + cannot_install;
}

class PackageRefusalTest : public FlowTest {
 public:
  void SetUp() override {
    FlowTest::SetUp();
    put_install_log({old_record("OLD.DLL", "\\QRB\\DLL", 1001, "D:\\ARCHIVE\\OLD.DLL")});
    box.put_file('C', "QRB/DLL/OLD.DLL", "old at 1001");
  }

  // A module of package 1234 with its base level on C: and its new level
  // (patch file or replacement) on B:, as a real package would bring them.
  void entry(const std::string& name, const std::string& dir, const std::string& patchname = "",
             const std::string& target_rel = "") {
    bool patch = !patchname.empty();
    manifest.entries.push_back(manifest_entry(name, dir, 1234, patch ? 1 : 0, patchname, 6));
    manifest.level_sizes.push_back(5);
    box.put_file('B', patch ? patchname : name, "fresh");
    if (!target_rel.empty()) box.put_file('C', target_rel, "base 6");
  }

  // The digest file of the entries so far, as the package builder writes
  // it: base "base 6", new level "fresh".
  std::string digests(std::int32_t pak = 1234) const {
    std::string text = "qrb-module-sha 1\npackage " + std::to_string(pak) + "\n";
    for (const ManifestEntry& e : manifest.entries)
      text += "6 " + host_sha256("base 6") + " 5 " + host_sha256("fresh") + " " +
              field_text(e.module_name) + "\n";
    return text;
  }
  void put_digests(const std::string& text) { box.put_file('B', "MODULE.SHA", text); }
};

// The plan writes a reason inside its sentence, the installer as one.
std::string lower_first(std::string text) {
  for (std::size_t at = 0; (at = text.find("The ", at)) != std::string::npos; ++at) text[at] = 't';
  return text;
}

struct RefusalCase {
  const char* name;
  std::function<void(PackageRefusalTest*)> setup;
  std::string output;  // the whole output
};

class PackageRefusal : public PackageRefusalTest,
                       public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(PackageRefusal, IsRefusedBeforeAnythingChanges) {
  const RefusalCase& c = GetParam();
  c.setup(this);
  write_package();
  TreeSnapshot before = box.snapshot_all();
  RunResult r = box.run({"B:", "C:", "D:"});
  EXPECT_EQ(r.out, c.output);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(box.snapshot_all(), before);
  EXPECT_EQ(calls_of(patch_calls()), std::vector<std::string>{});
  EXPECT_EQ(calls_of(atrkit_calls()), std::vector<std::string>{});
  // qrbadm's plan refuses the package for the installer's reason.
  RunResult planned = box.run_program(QRB_BIN_DIR "/qrbadm", {"plan", "B:", "C:", "D:"});
  std::string reason = c.output.substr(0, c.output.find('\n'));
  if (!reason.empty() && reason.back() == '.') reason.pop_back();
  EXPECT_EQ(planned.status, 1);
  EXPECT_NE(planned.out.find("Refused"), std::string::npos) << planned.out;
  EXPECT_NE(lower_first(planned.out).find(lower_first(reason)), std::string::npos)
      << planned.out << "\nnot the reason: " << reason;
  EXPECT_EQ(box.snapshot_all(), before);
}

const RefusalCase refusal_cases[] = {
    // The patch file is copied beside its module: under a module's name it
    // would replace that module before it is archived.
    {"PatchFileNamedAsItsOwnModule",
     [](PackageRefusalTest* t) { t->entry("X.DLL", "\\QRB\\DLL", "x.dll", "QRB/DLL/X.DLL"); },
     refused("the patch file of X.DLL has the name of the module X.DLL")},
    {"PatchFileNamedAsAnotherModule",
     [](PackageRefusalTest* t) {
       t->entry("X.DLL", "\\QRB\\DLL", "Y.DLL", "QRB/DLL/X.DLL");
       t->entry("Y.DLL", "\\QRB\\DLL", "", "QRB/DLL/Y.DLL");
     },
     refused("the patch file of X.DLL has the name of the module Y.DLL")},
    {"PatchFileNamedAsALaterPatchedModule",
     [](PackageRefusalTest* t) {
       t->entry("X.DLL", "\\QRB\\DLL", "X.PAT", "QRB/DLL/X.DLL");
       t->entry("Y.DLL", "\\QRB\\DLL", "x.pat", "QRB/DLL/Y.DLL");
       t->entry("X.PAT", "\\QRB", "", "QRB/X.PAT");
     },
     refused("the patch file of X.DLL has the name of the module X.PAT")},
    // The installer's own files, in every spelling of \QRB\INSTALL.
    {"ModuleNamedAsTheLog",
     [](PackageRefusalTest* t) { t->entry("LOGU001.QRB", "\\QRB\\INSTALL"); },
     refused("the module LOGU001.QRB would replace the installer's own file in \\QRB\\INSTALL")},
    {"ModuleNamedAsTheLogInOtherCase",
     [](PackageRefusalTest* t) { t->entry("logu001.Qrb", "\\qrb\\install"); },
     refused("the module logu001.Qrb would replace the installer's own file in \\qrb\\install")},
    {"ModuleNamedAsTheLogThroughADot",
     [](PackageRefusalTest* t) { t->entry("LOGU001.QRB", "\\qrb\\.\\install"); },
     refused("the module LOGU001.QRB would replace the installer's own file in \\qrb\\.\\install")},
    {"ModuleNamedAsTheWorkCopyWithSlashes",
     [](PackageRefusalTest* t) { t->entry("LOGU001.BAK", "/QRB/INSTALL/"); },
     refused("the module LOGU001.BAK would replace the installer's own file in /QRB/INSTALL/")},
    {"ModuleNamedAsTheChangeNoteThroughADotDot",
     [](PackageRefusalTest* t) { t->entry("LOGU001.CHG", "\\x\\..\\qrb\\install"); },
     refused("the module LOGU001.CHG would replace the installer's own file in "
             "\\x\\..\\qrb\\install")},
    {"PatchFileNamedAsTheLevelFile",
     [](PackageRefusalTest* t) {
       t->entry("X.DLL", "\\QRB\\INSTALL", "logu001.lvl", "QRB/INSTALL/X.DLL");
     },
     refused("the patch file logu001.lvl of X.DLL would replace the installer's own file in "
             "\\QRB\\INSTALL")},
    {"ModuleNamedAsTheLogAboveTheRoot",
     [](PackageRefusalTest* t) { t->entry("LOGU001.QRB", "\\..\\..\\QRB\\\\INSTALL\\"); },
     refused("the module LOGU001.QRB would replace the installer's own file in "
             "\\..\\..\\QRB\\\\INSTALL\\")},
    {"PatchFileNamedAsTheLog",
     [](PackageRefusalTest* t) {
       t->entry("X.DLL", "\\Qrb\\Install", "LOGU001.QRB", "QRB/INSTALL/X.DLL");
     },
     refused("the patch file LOGU001.QRB of X.DLL would replace the installer's own file in "
             "\\Qrb\\Install")},
    // The directories that the installer and qrbadm fill themselves: the
    // back-out's staging place, and the levels a re-fix keeps in \BACKUP
    // (a module called so would take the place of such a directory there).
    {"ModuleInTheBackoutStagingPlace",
     [](PackageRefusalTest* t) {
       t->entry("X.DLL", "\\QRB\\INSTALL\\BACKOUT", "", "QRB/INSTALL/BACKOUT/X.DLL");
     },
     refused("the module X.DLL would land in the installer's own directory \\QRB\\INSTALL\\BACKOUT")},
    {"PatchedModuleInTheStagingPlaceSpelledOtherwise",
     [](PackageRefusalTest* t) {
       t->entry("X.DLL", "/qrb/x/../install/backout/", "X.PAT", "QRB/INSTALL/BACKOUT/X.DLL");
     },
     refused("the module X.DLL would land in the installer's own directory /qrb/x/../install/backout/")},
    // Where the back-out keeps the modules changed after their install.
    {"ModuleWhereTheBackoutKeepsChangedModules",
     [](PackageRefusalTest* t) { t->entry("X.DLL", "\\QRB\\INSTALL\\KEPT\\1234"); },
     refused("the module X.DLL would land in the installer's own directory "
             "\\QRB\\INSTALL\\KEPT\\1234")},
    {"ModuleInAKeptLevelDirectory",
     [](PackageRefusalTest* t) { t->entry("X.DLL", "\\backup\\pak0012"); },
     refused("the module X.DLL would land in the installer's own directory \\backup\\pak0012")},
    {"ModuleNamedAsAKeptLevelDirectory",
     [](PackageRefusalTest* t) {
       t->entry("X.DLL", "\\QRB\\DLL", "", "QRB/DLL/X.DLL");
       t->entry("Pak1234", "\\QRB\\DLL");
     },
     refused("module 2 has the name of a directory that \\BACKUP keeps levels in: Pak1234")},
    // The temporary files of durable writes.
    {"ModuleOfTheTemporaryFileForm",
     [](PackageRefusalTest* t) {
       t->entry("X.DLL", "\\QRB\\DLL", "", "QRB/DLL/X.DLL");
       t->entry(".qrbtmp.a1B2c3", "\\QRB\\DLL");
     },
     refused("module 2 has the name of a temporary file: .qrbtmp.a1B2c3")},
    {"ModuleOfTheToolsTemporaryFormInOtherCase",
     [](PackageRefusalTest* t) { t->entry(".QRBTMP-xyz123", "\\QRB\\DLL"); },
     refused("module 1 has the name of a temporary file: .QRBTMP-xyz123")},
    {"PatchFileOfTheTemporaryFileForm",
     [](PackageRefusalTest* t) {
       t->entry("X.DLL", "\\QRB\\DLL", ".QrbTmp.000000", "QRB/DLL/X.DLL");
     },
     refused("the patch file of X.DLL has the name of a temporary file: .QrbTmp.000000")},
    // Control bytes would reach the terminal in every message that shows
    // the name, and the run would stop half-way each time.
    {"EscapeSequenceInAModuleName",
     [](PackageRefusalTest* t) { t->entry("X\x1b[2J.DLL", "\\QRB\\DLL"); },
     refused("module 1 has a control character in its name: X?[2J.DLL")},
    {"NewlineInAModuleName",
     [](PackageRefusalTest* t) {
       t->entry("A.DLL", "\\QRB\\DLL", "", "QRB/DLL/A.DLL");
       t->entry("X\n.DLL", "\\QRB\\DLL");
     },
     refused("module 2 has a control character in its name: X?.DLL")},
    {"DeleteByteInAModuleName",
     [](PackageRefusalTest* t) { t->entry("X\x7f.DLL", "\\QRB\\DLL"); },
     refused("module 1 has a control character in its name: X?.DLL")},
    {"TitleSequenceInAPathname",
     [](PackageRefusalTest* t) { t->entry("X.DLL", "\\QRB\\\x1b]0;owned\x07"); },
     refused("the directory of X.DLL has a control character in its name: \\QRB\\?]0;owned?")},
    {"EscapeSequenceInAPatchFileName",
     [](PackageRefusalTest* t) {
       t->entry("X.DLL", "\\QRB\\DLL", "X\x1b[31m.PAT", "QRB/DLL/X.DLL");
     },
     refused("the patch file of X.DLL has a control character in its name: X?[31m.PAT")},
    {"ControlByteInTheUnusedPatchNameOfAReplacedModule",
     [](PackageRefusalTest* t) {
       t->manifest.entries.push_back(manifest_entry("X.DLL", "\\QRB\\DLL", 1234, 0, "\r.PAT"));
       t->box.put_file('B', "X.DLL", "fresh");
       t->box.put_file('C', "QRB/DLL/X.DLL", "base");
     },
     refused("the patch file of X.DLL has a control character in its name: ?.PAT")},
    // Where only the target tells: a directory that is \QRB\INSTALL
    // through a link, or a pathname not from the root that resolves there.
    {"ModuleInADirectoryLinkedToTheInstallDirectory",
     [](PackageRefusalTest* t) {
       t->box.link('C', "QRB/LINK", "INSTALL");
       t->entry("LOGU001.QRB", "\\QRB\\LINK");
     },
     "The module LOGU001.QRB would replace the installer's own file C:\\QRB\\LINK\\LOGU001.QRB.\n" +
         std::string(cannot_install)},
    {"ModuleInADirectoryLinkedAbsolutelyToTheInstallDirectory",
     [](PackageRefusalTest* t) {
       t->box.link('C', "EVERY", "/QRB/INSTALL");
       t->entry("logu001.bak", "\\every\\");
     },
     "The module logu001.bak would replace the installer's own file C:\\every\\\\logu001.bak.\n" +
         std::string(cannot_install)},
    {"PatchFileInADirectoryLinkedToTheInstallDirectory",
     [](PackageRefusalTest* t) {
       t->box.link('C', "QRB/LINK", "INSTALL");
       t->entry("X.DLL", "\\QRB\\LINK", "LOGU001.QRB", "QRB/INSTALL/X.DLL");
     },
     "The patch file LOGU001.QRB of X.DLL would replace the installer's own file "
     "C:\\QRB\\LINK\\LOGU001.QRB.\n" +
         std::string(cannot_install)},
    // A patch file where the target has a module of its name: in the same
    // directory through a link or a pathname not from the root.
    {"PatchFileOnAModuleOfItsDirectoryThroughALink",
     [](PackageRefusalTest* t) {
       t->box.link('C', "QRB/LINK", "DLL");
       t->entry("A.DLL", "\\QRB\\DLL", "B.EXE", "QRB/DLL/A.DLL");
       t->entry("B.EXE", "\\QRB\\LINK", "B.PAT", "QRB/DLL/B.EXE");
     },
     "The patch file B.EXE of A.DLL would replace the module C:\\QRB\\LINK\\B.EXE.\n" +
         std::string(cannot_install)},
    {"PatchFileOnAModuleOfItsDirectoryNamedNotFromTheRoot",
     [](PackageRefusalTest* t) {
       t->entry("A.DLL", "..\\DLL", "B.EXE", "QRB/DLL/A.DLL");
       t->entry("B.EXE", "\\QRB\\DLL", "B.PAT", "QRB/DLL/B.EXE");
     },
     "The patch file B.EXE of A.DLL would replace the module C:\\QRB\\DLL\\B.EXE.\n" +
         std::string(cannot_install)},
    // Level sizes that no patched module can reach: the check after the
    // patch tool would fail every time, with the module changed.
    {"PatchedModuleOfNoNewSize",
     [](PackageRefusalTest* t) {
       t->entry("Y.DLL", "\\QRB\\DLL", "", "QRB/DLL/Y.DLL");
       t->entry("X.DLL", "\\QRB\\DLL", "X.PAT", "QRB/DLL/X.DLL");
       t->manifest.level_sizes[1] = 0;
     },
     refused("the patched module X.DLL has a new level of 0 bytes")},
    {"NewSizeOtherThanTheDigestFileGives",
     [](PackageRefusalTest* t) {
       t->entry("X.DLL", "\\QRB\\DLL", "X.PAT", "QRB/DLL/X.DLL");
       t->put_digests(t->digests());
       t->manifest.level_sizes[0] = 6;
     },
     digests_refused("it gives X.DLL 5 bytes at the new level, the manifest 6")},
    // A digest file that could not be kept, or would be kept as this
    // package's without being it.
    {"DigestFileThatIsADirectory",
     [](PackageRefusalTest* t) {
       t->entry("X.DLL", "\\QRB\\DLL", "X.PAT", "QRB/DLL/X.DLL");
       t->box.make_dir('B', "MODULE.SHA");
     },
     digests_refused("it cannot be read (error 5)")},
    {"DigestFileThatIsALinkToItself",
     [](PackageRefusalTest* t) {
       t->entry("X.DLL", "\\QRB\\DLL", "X.PAT", "QRB/DLL/X.DLL");
       t->box.link('B', "MODULE.SHA", "MODULE.SHA");
     },
     digests_refused("it cannot be read (error 3)")},
    {"DigestFileThatIsALinkToNothing",
     [](PackageRefusalTest* t) {
       t->entry("X.DLL", "\\QRB\\DLL", "X.PAT", "QRB/DLL/X.DLL");
       t->box.link('B', "MODULE.SHA", "NONE.SHA");
     },
     digests_refused("it cannot be read (error 2)")},
    {"DigestFileThatIsNotOne",
     [](PackageRefusalTest* t) {
       t->entry("X.DLL", "\\QRB\\DLL", "X.PAT", "QRB/DLL/X.DLL");
       t->put_digests("hello\n");
     },
     digests_refused("it is not a digest file: line 1: not a module digest file of version 1")},
    {"DigestFileCutShort",
     [](PackageRefusalTest* t) {
       t->entry("X.DLL", "\\QRB\\DLL", "X.PAT", "QRB/DLL/X.DLL");
       t->put_digests(t->digests().substr(0, 40));
     },
     digests_refused("it is not a digest file: line 3: the file ends inside a line")},
    {"DigestFileOfAnotherPackage",
     [](PackageRefusalTest* t) {
       t->entry("X.DLL", "\\QRB\\DLL", "X.PAT", "QRB/DLL/X.DLL");
       t->put_digests(t->digests(1233));
     },
     digests_refused("it is the digest file of package 1233, not of 1234")},
    {"DigestFileLargerThanOne",
     [](PackageRefusalTest* t) {
       t->entry("X.DLL", "\\QRB\\DLL", "X.PAT", "QRB/DLL/X.DLL");
       t->put_digests(t->digests() + std::string(1 << 20, '#'));
     },
     digests_refused("it has more than the 1048576 bytes of a digest file")},
    {"ModuleInADirectoryLinkedToTheStagingPlace",
     [](PackageRefusalTest* t) {
       t->box.make_dir('C', "QRB/INSTALL/BACKOUT");
       t->box.link('C', "QRB/STAGE", "INSTALL/BACKOUT");
       t->entry("X.DLL", "\\QRB\\STAGE", "", "QRB/INSTALL/BACKOUT/X.DLL");
     },
     "The module X.DLL would land in the installer's own directory C:\\QRB\\STAGE.\n" +
         std::string(cannot_install)},
    {"ModuleInTheCurrentDirectory",
     [](PackageRefusalTest* t) { t->entry("LOGU001.QRB", "."); },
     "The module LOGU001.QRB would replace the installer's own file C:.\\LOGU001.QRB.\n" +
         std::string(cannot_install)},
};

INSTANTIATE_TEST_SUITE_P(Cases, PackageRefusal, ::testing::ValuesIn(refusal_cases),
                         [](const ::testing::TestParamInfo<RefusalCase>& param_info) {
                           return param_info.param.name;
                         });

// However large a digest file is, only one byte past the largest digest
// file is read of it: a sparse file of 4 GiB is refused as any other, with
// nothing copied anywhere.
TEST_F(PackageRefusalTest, HugeDigestFileIsRefusedBeforeAnythingChanges) {
  entry("X.DLL", "\\QRB\\DLL", "X.PAT", "QRB/DLL/X.DLL");
  write_package();
  std::ofstream(box.host_path('B', "MODULE.SHA")).close();
  std::filesystem::resize_file(box.host_path('B', "MODULE.SHA"), std::uintmax_t{4} << 30);
  TreeSnapshot target = box.snapshot('C'), archive = box.snapshot('D');
  RunResult r = box.run({"B:", "C:", "D:"});
  EXPECT_EQ(r.out, digests_refused("it has more than the 1048576 bytes of a digest file"));
  EXPECT_EQ(box.snapshot('C'), target);
  EXPECT_EQ(box.snapshot('D'), archive);
  RunResult planned = box.run_program(QRB_BIN_DIR "/qrbadm", {"plan", "B:", "C:", "D:"});
  EXPECT_EQ(planned.status, 1);
  EXPECT_NE(planned.out.find("cannot be used: it has more than the 1048576 bytes"), std::string::npos)
      << planned.out;
}

// A digest file that this user may not read: the installer run as the
// user nobody, on a package it may read but for MODULE.SHA.
TEST_F(PackageRefusalTest, DigestFileThatThisUserMayNotReadIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the installer as another user";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv";
  entry("X.DLL", "\\QRB\\DLL", "X.PAT", "QRB/DLL/X.DLL");
  write_package();
  put_digests(digests());
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(box.root(), ec);
       !ec && it != std::filesystem::end(it); it.increment(ec))
    std::filesystem::permissions(it->path(), std::filesystem::perms::all,
                                 std::filesystem::perm_options::add);
  std::filesystem::permissions(box.root(), std::filesystem::perms::all,
                               std::filesystem::perm_options::add);
  chmod(box.host_path('B', "MODULE.SHA").c_str(), 0600);
  TreeSnapshot before = box.snapshot_all();
  RunResult r = box.run_program("/usr/bin/setpriv",
                                {"--reuid=65534", "--regid=65534", "--clear-groups",
                                 std::string(QRB_BIN_DIR) + "/qrbfix", "B:", "C:", "D:"});
  EXPECT_EQ(r.out, digests_refused("it cannot be read (error 5)"));
  EXPECT_EQ(box.snapshot_all(), before);
}

// A patch file lands in its own module's directory only: one named as a
// module of another directory replaces nothing, and both modules install.
TEST_F(PackageRefusalTest, PatchFileNamedAsAModuleOfAnotherDirectoryIsInstalled) {
  entry("A.DLL", "\\QRB\\DLL", "B.EXE", "QRB/DLL/A.DLL");
  entry("B.EXE", "\\QRB\\BIN", "B.PAT", "QRB/BIN/B.EXE");
  put_digests(digests());
  RunResult r = install();
  EXPECT_EQ(r.out, "ARCHIVING QRB 2.1 BASE MODULES TO D: ...\nPATCHING BASE MODULES...\n"
                   "PATCHING A.DLL ... \nPATCHING B.EXE ... \nFix successfully applied.\n");
  EXPECT_EQ(box.read_file('C', "QRB/DLL/A.DLL"), "fresh");
  EXPECT_EQ(box.read_file('C', "QRB/BIN/B.EXE"), "fresh");
  EXPECT_EQ(box.read_file('C', "QRB/DLL/B.EXE"), "fresh");  // the patch file, left as ever
  EXPECT_EQ(box.read_file('C', "QRB/INSTALL/PAK1234.SHA"), digests());
  EXPECT_EQ(compare_records({old_record("OLD.DLL", "\\QRB\\DLL", 1001, "D:\\ARCHIVE\\OLD.DLL"),
                             first_fix_record("A.DLL", "D:\\ARCHIVE\\A.DLL"),
                             first_fix_record("B.EXE", "D:\\ARCHIVE\\B.EXE")},
                            installed_log()),
            "");
}

// Names that only look like the installer's directories are a package's
// like any other.
TEST_F(PackageRefusalTest, NamesLikeTheInstallersDirectoriesAreInstalled) {
  entry("PAK12.DLL", "\\QRB\\DLL", "", "QRB/DLL/PAK12.DLL");
  entry("X.DLL", "\\BACKUP\\PAKX", "", "BACKUP/PAKX/X.DLL");
  RunResult r = install();
  EXPECT_TRUE(r.out.ends_with("Fix successfully applied.\n")) << r.out;
  EXPECT_EQ(box.read_file('C', "QRB/DLL/PAK12.DLL"), "fresh");
  EXPECT_EQ(box.read_file('C', "BACKUP/PAKX/X.DLL"), "fresh");
}

// Only the landing place makes a name the installer's: a module that is
// called like the log but lives elsewhere is installed as any other, and
// the log keeps every record.
TEST_F(PackageRefusalTest, ModuleCalledLikeTheLogElsewhereIsInstalled) {
  entry("LOGU001.QRB", "\\QRB\\DLL", "", "QRB/DLL/LOGU001.QRB");
  entry("X.DLL", "\\QRB\\INSTALL", "LOGU001.PAT", "QRB/INSTALL/X.DLL");
  RunResult r = install();
  EXPECT_EQ(r.out, "ARCHIVING QRB 2.1 BASE MODULES TO D: ...\nPATCHING BASE MODULES...\n"
                   "Copying full-module LOGU001.QRB to QRB 2.1 system ...\n"
                   "PATCHING X.DLL ... \nFix successfully applied.\n");
  EXPECT_EQ(box.read_file('C', "QRB/DLL/LOGU001.QRB"), "fresh");
  EXPECT_EQ(box.read_file('C', "QRB/INSTALL/X.DLL"), "fresh");
  EXPECT_EQ(compare_records({old_record("OLD.DLL", "\\QRB\\DLL", 1001, "D:\\ARCHIVE\\OLD.DLL"),
                             first_fix_record("LOGU001.QRB", "D:\\ARCHIVE\\LOGU001.QRB"),
                             first_fix_record("X.DLL", "D:\\ARCHIVE\\X.DLL")},
                            installed_log()),
            "");
}

}  // namespace
}  // namespace qrb_e2e
