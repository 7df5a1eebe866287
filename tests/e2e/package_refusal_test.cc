// Packages whose files would land on files they do not own: a patch file
// named as a module of the package, a module or patch file that lands on
// the installer's own files in \QRB\INSTALL (spelled any way the platform
// reads it, or reached through a link), a name of the temporary-file form,
// and names holding control bytes. Each is refused before anything on any
// drive changes, and no tool runs.
#include <gtest/gtest.h>
#include <unistd.h>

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
};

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
