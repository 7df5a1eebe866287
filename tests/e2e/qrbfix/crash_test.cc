// Crashes at every step of an install. The machine goes down (SIGKILL of
// the installer and its tools) just before one call that changes a disk or
// starts a tool; the user then runs the same install again with the same
// answers. Whatever the step, the end state must be the one of an install
// that was never interrupted: every module at its new level with its
// attributes, its archive and backup copies as they should be, each record
// in LOGU001.QRB once and in order, no LOGU001.BAK and no temporary file.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <string>

#include "e2e/fault_stage.h"

namespace qrb_e2e {
namespace {

constexpr const char* success = "Fix successfully applied.\n";
constexpr const char* installed =
    "Your LOGU001.QRB file indicates that this fix is already installed.\n";
constexpr int killed_status = 128 + 9;

class CrashTest : public ::testing::TestWithParam<FaultScenario> {};

// The rerun either completes the install, or, when the crash came after the
// new log was in place, finds the package installed; both must leave the
// state of an uninterrupted install.
TEST_P(CrashTest, RerunAfterACrashAtAnyStepEndsAsAnUninterruptedInstall) {
  FaultStage stage(GetParam().archive, GetParam().refix);
  ASSERT_TRUE(stage.record_reference());
  ASSERT_TRUE(temporary_files(stage.reference()).empty());
  ASSERT_EQ(stage.reference().count("C:QRB/INSTALL/LOGU001.BAK"), 0u);

  int tried = 0, recovered = 0;
  std::map<char, int> per_drive;
  for (const CallSite& site : stage.sites()) {
    stage.reset();
    RunResult crashed = stage.run_with_fault(site, "signal=KILL");
    if (crashed.status != killed_status) {
      ADD_FAILURE() << "the run did not reach " << site.describe() << "\n" << crashed.out;
      continue;
    }
    ++tried;
    ++per_drive[site.drive];
    RunResult rerun = stage.run();
    bool ended_well = rerun.out.find(success) != std::string::npos ||
                      rerun.out.find(installed) != std::string::npos;
    std::string differences = state_differences(stage.reference(), stage.state());
    if (ended_well && differences.empty()) {
      ++recovered;
      continue;
    }
    ADD_FAILURE() << "after a crash at " << site.describe() << "\nthe rerun printed:\n"
                  << rerun.out << "and the state differs:\n"
                  << differences;
  }
  std::cout << GetParam().name << ": " << tried << " kill points tried, " << recovered
            << " recovered (";
  for (const auto& [drive, count] : per_drive) std::cout << " " << drive << ": " << count;
  std::cout << " )\n";
  EXPECT_GT(tried, 0);
}

INSTANTIATE_TEST_SUITE_P(BothFlowsBothArchives, CrashTest, ::testing::ValuesIn(fault_scenarios()),
                         [](const ::testing::TestParamInfo<FaultScenario>& param_info) {
                           return param_info.param.name;
                         });

}  // namespace
}  // namespace qrb_e2e
