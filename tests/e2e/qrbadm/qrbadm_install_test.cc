// qrbadm install for scripts: the plan first, the installer only when it
// needs no answer, and the outcome read from the log afterwards.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "e2e/flow_fixture.h"

namespace qrb_e2e {
namespace {

class AdmInstallTest : public FlowTest {
 public:
  // Writes the package from what the test has staged so far and installs it from B: onto C: with
  // D: as the archive. --json has to stand before the subcommand, so it is inserted at the front
  // of the arguments.
  RunResult adm_install(bool json) {
    write_package();
    std::vector<std::string> args = {"install", "B:", "C:", "D:"};
    if (json) args.insert(args.begin(), "--json");
    return box.run_program(QRB_BIN_DIR "/qrbadm", args);
  }
};

// One staged situation and what the run must report of it. The three flags are checked apart from
// the exit status, because a status of 1 covers both a refusal that starts nothing and an
// installer that started and failed.
struct AdmInstallCase {
  const char* name;
  std::function<void(AdmInstallTest&)> stage;
  int status;
  const char* outcome;
  bool ran;          // the installer was started
  bool recorded;     // X.DLL of 1234 stands in the log afterwards
  bool unchanged;    // no drive changed
  int package = 1234;  // 0 when the manifest cannot be read
};

const AdmInstallCase install_cases[] = {
    {"Applied",
     [](AdmInstallTest& t) { t.add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1234"}); },
     0, "applied", true, true, false},
    {"AlreadyInstalled",
     [](AdmInstallTest& t) {
       t.add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1234"});
       // The log already names package 1234 for X.DLL, so nothing is left to do. That counts as
       // success: status 0, although the installer is not started.
       t.put_install_log({FlowTest::old_record("X.DLL", "\\QRB\\DLL", 1234, "D:\\ARCHIVE\\X.DLL")});
     },
     0, "already_installed", false, true, true},
    {"QuestionNeeded",
     [](AdmInstallTest& t) {
       // The last argument keeps X.DLL off its path on C:, which the installer would ask about. A
       // script cannot answer, so the run is refused before it starts.
       t.add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1234"}, 1234, 'B', false);
     },
     1, "refused", false, false, true},
    {"RefusedByTheManifest",
     [](AdmInstallTest& t) {
       t.add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1234"});
       // The manifest claims two modules and holds one. No package number is taken from it, hence
       // the 0 that ends this case.
       t.manifest.count_override = 2;
     },
     1, "refused", false, false, true, 0},
    {"FailedInTheInstaller",
     [](AdmInstallTest& t) {
       t.add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1234"});
       // This trouble shows only once the installer is running, so ran is true and the drives may
       // differ afterwards, yet X.DLL must not be in the log.
       t.write_patch_tool('B', "X.DLL");
     },
     1, "failed", true, false, false},
};

class AdmInstallCaseTest : public AdmInstallTest,
                           public ::testing::WithParamInterface<AdmInstallCase> {};

// Looks for the log before reading it, since a refused first install leaves none. One record must
// match both the name and the number 1234.
bool x_recorded(AdmInstallTest& t) {
  if (!t.box.exists('C', "QRB/INSTALL/LOGU001.QRB")) return false;
  for (const LogRecord& r : t.installed_log())
    if (field_text(r.module_name) == "X.DLL" && r.pak_num == 1234) return true;
  return false;
}

TEST_P(AdmInstallCaseTest, OutcomeAndStatusFollowTheLog) {
  const AdmInstallCase& c = GetParam();
  c.stage(*this);
  // adm_install writes the package too. Writing it here first puts its files into the snapshot, so
  // that the unchanged cases compare only what qrbadm did.
  write_package();
  TreeSnapshot before = box.snapshot_all();
  RunResult r = adm_install(true);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  // With false as the last argument a parse error gives a discarded value instead of an exception,
  // and the next line can then show the raw output.
  nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << r.out;
  EXPECT_EQ(doc["outcome"], c.outcome);
  EXPECT_EQ(doc["package"], c.package);
  EXPECT_EQ(doc["ran"], c.ran);
  EXPECT_EQ(x_recorded(*this), c.recorded);
  if (c.unchanged) {
    EXPECT_EQ(box.snapshot_all(), before);
  }
  if (std::string(c.outcome) == "failed") {
    // The installer's own words travel with the outcome.
    EXPECT_NE(doc["installer_output"].get<std::string>().find("Program ended."), std::string::npos)
        << doc["installer_output"];
    // Either answer is accepted here, as long as the report agrees with whether the work copy is
    // on the disk.
    EXPECT_EQ(doc["work_copy"], box.exists('C', "QRB/INSTALL/LOGU001.BAK"));
  }
  if (std::string(c.outcome) == "applied") {
    EXPECT_EQ(doc["recorded"], nlohmann::json::array({"X.DLL"}));
    EXPECT_TRUE(doc["installer_output"].get<std::string>().ends_with("Fix successfully applied.\n"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, AdmInstallCaseTest, ::testing::ValuesIn(install_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Run twice, as a fleet tool would: the second run finds it installed and
// starts no installer.
TEST_F(AdmInstallTest, SecondRunFindsThePackageInstalled) {
  add_module({"X.DLL", "\\QRB\\DLL", false, "x base", "x at 1234"});
  RunResult first = adm_install(false);
  EXPECT_EQ(first.out, "Package 1234 applied: 1 module recorded.\n");
  EXPECT_EQ(first.status, 0);
  TreeSnapshot after_first = box.snapshot_all();
  RunResult second = adm_install(false);
  EXPECT_EQ(second.out, "Package 1234 is installed already.\n");
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(box.snapshot_all(), after_first);
}

}  // namespace
}  // namespace qrb_e2e
