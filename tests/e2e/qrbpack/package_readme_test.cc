// README.1ST, the file the installer sends its user to: qrbpack writes it
// onto every package, CR LF line ends as on a QRB diskette, with the
// package's number, its modules, the installer's command line and the
// checks to run first. It is in no manifest, so the installer leaves it
// alone, and no module or patch file may take its name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/real_tools_scene.h"

namespace qrb_e2e {
namespace {

// The part of the README that depends on neither the package number nor its modules, so both
// full-text tests append it to their own heading and table. It is written with plain \n and goes
// through text_encode together with them, so the comparison covers the file's line ends as well as
// its wording.
const std::string install_part =
    "To install it, end the programs that use these modules, put the package\n"
    "in drive A: and type\n"
    "\n"
    "  qrbfix A: C: A:\n"
    "\n"
    "The first drive holds the package (a directory that holds it may be named\n"
    "instead, such as B:\\FIXES), the second is the drive of the installed\n"
    "system, the third takes the ARCHIVE and BACKUP copies of the modules: a\n"
    "diskette drive, or a fixed disk such as D:. qrbfix C: alone lists the\n"
    "fixes installed on C:.\n"
    "\n"
    "A package in a directory can be checked first:\n"
    "\n"
    "  qrbadm plan PACKAGE TARGET ARCHIVE\n"
    "      what the installer would do with each module, changing nothing;\n"
    "      PACKAGE is named as for qrbfix, such as B:\\FIXES\n"
    "  qrbpack --check PACKAGE BASE-TREE\n"
    "      whether each patch turns its module of BASE-TREE, a tree at the\n"
    "      level the package starts from, into the new level; PACKAGE and\n"
    "      BASE-TREE are host directories, or drives and directories of the\n"
    "      drive table such as B:\\FIXES\n"
    "\n"
    "If the installer tells that a file is shared or locked, end the program\n"
    "that uses it and type the command line again.\n";

class PackageReadmeTest : public RealToolsScene {
 protected:
  void SetUp() override {
    // ga/ holds the base level and v7/ the new one. The copies put on C: below have the same bytes
    // as ga/, because a patch made from ga/X.DLL has to meet that very content when the first test
    // installs the package.
    put_source("ga/X.DLL", level_bytes(3, 9000, "ga"));
    put_source("v7/X.DLL", level_bytes(3, 9100, "level-7"));
    put_source("ga/PRINTER.DRV", "printer driver, base level\n");
    put_source("v7/PRINTER.DRV", "printer driver, level 7\n");
    box.put_file('C', "QRB/DLL/X.DLL", level_bytes(3, 9000, "ga"));
    box.make_dir('C', "QRB/DEVICES");
    box.put_file('C', "QRB/DEVICES/PRINTER.DRV", "printer driver, base level\n");
  }
};

TEST_F(PackageReadmeTest, EveryPackageTellsWhatItHoldsAndHowToInstallAndCheckIt) {
  // One module goes as a patch and one whole, to get both wordings of the last column. The second
  // dir= is written with forward slashes, yet the table must show \QRB\DEVICES. Each column is as
  // wide as its longest cell plus two spaces: PRINTER.DRV has 11 characters, so Directory starts
  // 13 after Module.
  build_package("PAK",
                "package 7\n"
                "module X.DLL dir=\\QRB\\DLL base=ga/X.DLL new=v7/X.DLL patch=X.PAT\n"
                "module PRINTER.DRV dir=/QRB/DEVICES base=ga/PRINTER.DRV new=v7/PRINTER.DRV replace\n");
  EXPECT_EQ(box.read_file('B', "PAK/README.1ST"),
            text_encode("QRB 2.1 fix package 7\n"
                 "=====================\n"
                 "\n"
                 "This package brings 2 modules of QRB 2.1 to the level of package 7:\n"
                 "\n"
                 "  Module       Directory     Delivered as\n"
                 "  X.DLL        \\QRB\\DLL      patch X.PAT\n"
                 "  PRINTER.DRV  \\QRB\\DEVICES  the whole new module\n"
                 "\n" +
                 install_part));

  // The installer takes the package as it would without the file, and
  // leaves the file where it is.
  std::string readme = box.read_file('B', "PAK/README.1ST");
  RunResult r = install("PAK");
  EXPECT_NE(r.out.find("Fix successfully applied.\n"), std::string::npos) << r.out;
  EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), level_bytes(3, 9100, "level-7"));
  EXPECT_EQ(box.read_file('B', "PAK/README.1ST"), readme);
  // C: receives the modules and D: the archive copies, so a README carried along by either step
  // would show up in one of these listings.
  for (char drive : {'C', 'D'})
    for (const std::string& entry : box.list_tree(drive))
      EXPECT_EQ(entry.find("README"), std::string::npos) << drive << ": " << entry;
}

TEST_F(PackageReadmeTest, OneModuleIsNamedInTheSingular) {
  // A bare "patch" gives no file name, and the table must then show X.PAT, formed from the
  // module's name. Here the headings are wider than the cells and set the column widths, and the
  // line under the title grows with the number: 24 signs for package 1002 against 21 for package
  // 7.
  build_package("ONE", "package 1002\nmodule X.DLL dir=\\ base=ga/X.DLL new=v7/X.DLL patch\n");
  EXPECT_EQ(box.read_file('B', "ONE/README.1ST"),
            text_encode("QRB 2.1 fix package 1002\n"
                 "========================\n"
                 "\n"
                 "This package brings 1 module of QRB 2.1 to the level of package 1002:\n"
                 "\n"
                 "  Module  Directory  Delivered as\n"
                 "  X.DLL   \\          patch X.PAT\n"
                 "\n" +
                 install_part));
}

TEST_F(PackageReadmeTest, NoModuleOrPatchFileMayTakeItsName) {
  // Both levels exist as sources, so a missing input cannot be what makes qrbpack fail.
  put_source("ga/README.1ST", "a module of that name\n");
  put_source("v7/README.1ST", "a module of that name, level 7\n");
  struct Case {
    std::string module_line;
    std::string err;
  };
  const Case cases[] = {
      {"module README.1ST dir=\\QRB base=ga/README.1ST new=v7/README.1ST replace",
       "line 2: the package file README.1ST would overwrite README.1ST"},
      {"module X.DLL dir=\\QRB\\DLL base=ga/X.DLL new=v7/X.DLL patch=readme.1st",
       "line 2: the package file readme.1st would overwrite README.1ST"},
      {"module Readme.1st dir=\\QRB base=ga/README.1ST new=v7/README.1ST replace",
       "line 2: the package file Readme.1st would overwrite README.1ST"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module_line);
    // Each case has its own descriptor and output directory, so nothing left by one case can
    // decide the checks of the next.
    std::string desc = src() + "/clash" + std::to_string(n) + ".txt";
    std::string out = box.host_path('B', "CLASH" + std::to_string(n));
    ++n;
    write_host_file(desc, "package 8\n" + c.module_line + "\n");
    RunResult r = box.run_program("qrbpack", {desc, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qrbpack: " + desc + ": " + c.err + "\n");
    // n has already moved on, so n - 1 is this case's directory: CLASH0 while n is 1. The refusal
    // must come before either file is written there.
    EXPECT_FALSE(box.exists('B', "CLASH" + std::to_string(n - 1) + "/module.log"));
    EXPECT_FALSE(box.exists('B', "CLASH" + std::to_string(n - 1) + "/README.1ST"));
  }
}

}  // namespace
}  // namespace qrb_e2e
