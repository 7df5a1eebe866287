// The files that the installer keeps in \QRB\INSTALL beside the log (the
// digest files PAK<n>.SHA, the back-out's work file LOGU001.BOT and staging
// directory BACKOUT, the commit mark LOGU001.CMT) are its
// own: a package whose module or patch file would land on one is refused
// before anything changes. Names that only look alike are not.
#include <gtest/gtest.h>

#include <string>

#include "e2e/flow_fixture.h"

namespace qrb_e2e {
namespace {

struct KeptNameCase {
  const char* name;
  std::string module;
  std::string patchname;  // "" for a replaced module
  bool refused;
};

const KeptNameCase kept_name_cases[] = {
    {"DigestFileAsModule", "PAK12.SHA", "", true},
    {"DigestFileOfAnyCaseAndZeros", "pak0001.Sha", "", true},
    {"BackoutWorkFileAsModule", "LOGU001.BOT", "", true},
    {"CommitMarkAsModule", "LOGU001.CMT", "", true},
    {"CommitMarkAsPatchFile", "X.DLL", "logu001.cmt", true},
    {"StagingDirectoryAsModule", "Backout", "", true},
    {"DigestFileAsPatchFile", "X.DLL", "PAK1234.SHA", true},
    {"NoDigitsIsNoDigestFile", "PAK.SHA", "", false},
    {"LetterAmongTheDigits", "PAK1X.SHA", "", false},
    {"OtherExtension", "PAK12.SHB", "", false},
    {"TraitsFileAsModule", "PAK12.ATR", "", true},
    {"TraitsFileAsPatchFile", "X.DLL", "pak7.atr", true},
    {"NoDigitsIsNoTraitsFile", "PAK.ATR", "", false},
    {"HistoryAsModule", "logu001.hst", "", true},
};

class KeptNameTest : public FlowTest, public ::testing::WithParamInterface<KeptNameCase> {};

TEST_P(KeptNameTest, InstallerOwnNamesAreRefused) {
  const KeptNameCase& c = GetParam();
  bool patch = !c.patchname.empty();
  manifest.entries.push_back(
      manifest_entry(c.module, "\\QRB\\INSTALL", 1234, patch ? 1 : 0, c.patchname, 6));
  manifest.level_sizes.push_back(5);
  box.put_file('B', patch ? c.patchname : c.module, "fresh");
  box.put_file('C', "QRB/INSTALL/" + c.module, "base 6");
  write_package();
  TreeSnapshot before = box.snapshot_all();
  RunResult r = install();
  std::string reason =
      patch ? "the patch file " + c.patchname + " of " + c.module
            : "the module " + c.module;
  std::string refusal = "The manifest B:\\module.log cannot be used: " + reason +
                        " would replace the installer's own file in \\QRB\\INSTALL.\n"
                        "Cannot install fix. Program ended.\n";
  if (c.refused) {
    EXPECT_EQ(r.out, refusal);
    EXPECT_EQ(box.snapshot_all(), before);
  } else {
    EXPECT_TRUE(r.out.ends_with("Fix successfully applied.\n")) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, KeptNameTest, ::testing::ValuesIn(kept_name_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace qrb_e2e
