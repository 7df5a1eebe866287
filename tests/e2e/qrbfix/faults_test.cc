// A full disk and failing I/O at every step of an install. One call that
// writes, flushes, renames or links on a drive (in the installer or in a
// tool) fails with ENOSPC or EIO. The installer must say what failed and
// end (never printing "Fix successfully applied.\n" after a failure it did
// not get past), lose nothing, and a rerun once the disk is well again must
// end as an install that never met the fault.
#include <gtest/gtest.h>

#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "e2e/fault_stage.h"

namespace qrb_e2e {
namespace {

constexpr const char* success = "Fix successfully applied.\n";
constexpr const char* installed =
    "Your LOGU001.QRB file indicates that this fix is already installed.\n";

// The errors each kind of call meets on a full or failing disk.
std::vector<std::string> errors_for(const std::string& syscall) {
  static const std::set<std::string> writes = {"write",     "pwrite64", "writev",
                                               "pwritev",   "pwritev2", "copy_file_range",
                                               "sendfile",  "fallocate", "ftruncate"};
  static const std::set<std::string> names = {"rename", "renameat", "renameat2", "link", "linkat",
                                              "mkdir",  "mkdirat"};
  static const std::set<std::string> attributes = {"fsetxattr", "setxattr", "lsetxattr"};
  static const std::set<std::string> flushes = {"fsync", "fdatasync"};
  static const std::set<std::string> removals = {"unlink", "unlinkat", "rmdir"};
  if (writes.count(syscall) || names.count(syscall)) return {"ENOSPC", "EIO"};
  if (attributes.count(syscall)) return {"ENOSPC"};
  if (flushes.count(syscall) || removals.count(syscall)) return {"EIO"};
  return {};
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A run that met a failure it cannot get past says so: its last line ends
// the program, or is a question that ends it when the answer is not Y.
bool reports_the_failure(const std::string& out) {
  for (const char* tail : {"Program ended.\n", "Program ended. \n",
                           "Type Y to continue, any other key to end program:\n",
                           "Enter y/Y to continue, or anything else to end program.\n"})
    if (ends_with(out, tail)) return true;
  return false;
}

// Failures the installer gets past by design: the label of a diskette (it
// says so), and the attribute tool, whose exit status it does not look at;
// a restore that could not remove its hold file leaves TEMPEA.EAS beside the
// module, which the next save replaces.
TreeSnapshot without_tolerated(TreeSnapshot state, const std::string& out) {
  bool label_failed = out.find("Failure trying to set volume name") != std::string::npos;
  for (auto it = state.begin(); it != state.end();) {
    if (label_failed && it->first.size() == 2) it->second.xattrs.erase("user.qrb.volume");
    bool hold_file = it->first.ends_with("/TEMPEA.EAS");
    it = hold_file ? state.erase(it) : std::next(it);
  }
  return state;
}

class FaultTest : public ::testing::TestWithParam<FaultScenario> {};

enum class Outcome { survived, got_past };

// Injects `error` at `site` and reruns without it; "" when the installer
// behaved, else what went wrong.
std::string inject_and_rerun(FaultStage* stage, const CallSite& site, const std::string& error,
                             Outcome* outcome) {
  stage->reset();
  RunResult faulty = stage->run_with_fault(site, "error=" + error);
  std::string said = "the installer said:\n" + faulty.out;
  if (faulty.status != 0)
    return "the installer did not end normally (status " + std::to_string(faulty.status) + "); " +
           said + faulty.err;
  if (faulty.out.find(success) != std::string::npos) {
    // Only a failure that changes nothing of the result may be got past.
    *outcome = Outcome::got_past;
    std::string differences = state_differences(without_tolerated(stage->reference(), faulty.out),
                                                 without_tolerated(stage->state(), faulty.out));
    if (differences.empty()) return "";
    return "success was printed; " + said + "but the state differs:\n" + differences;
  }
  if (!reports_the_failure(faulty.out)) return "no failure was reported; " + said;
  *outcome = Outcome::survived;
  RunResult rerun = stage->run();
  std::string differences = state_differences(stage->reference(), stage->state());
  bool ended_well = rerun.out.find(success) != std::string::npos ||
                    rerun.out.find(installed) != std::string::npos;
  if (ended_well && differences.empty()) return "";
  return said + "the rerun said:\n" + rerun.out + "and the state differs:\n" + differences;
}

TEST_P(FaultTest, FailedWriteIsReportedLosesNothingAndTheRerunCompletes) {
  FaultStage stage(GetParam().archive, GetParam().refix);
  ASSERT_TRUE(stage.record_reference());
  int tried = 0, survived = 0, got_past = 0;
  for (const CallSite& site : stage.sites()) {
    if (site.drive != 'C' && site.drive != stage.archive_letter()) continue;
    for (const std::string& error : errors_for(site.syscall)) {
      ++tried;
      Outcome outcome = Outcome::survived;
      std::string problem = inject_and_rerun(&stage, site, error, &outcome);
      if (!problem.empty()) {
        ADD_FAILURE() << error << " at " << site.describe() << ":\n" << problem;
        continue;
      }
      ++survived;
      if (outcome == Outcome::got_past) ++got_past;
    }
  }
  std::cout << GetParam().name << ": " << tried << " faults injected, " << survived
            << " survived (" << got_past << " of them got past without harm)\n";
  EXPECT_GT(tried, 0);
}

INSTANTIATE_TEST_SUITE_P(BothFlowsBothArchives, FaultTest, ::testing::ValuesIn(fault_scenarios()),
                         [](const ::testing::TestParamInfo<FaultScenario>& param_info) {
                           return param_info.param.name;
                         });

}  // namespace
}  // namespace qrb_e2e
