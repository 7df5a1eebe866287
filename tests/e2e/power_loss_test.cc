// Power losses during a first fix, a re-fix and a back-out. The run is
// traced once (every call that opens, writes, names or flushes a file, in
// the installer and in the tools it starts); power_loss_model.h builds from
// the log the states that the disk may hold after a power loss at each
// flush, with whatever was not flushed yet lost, one file or directory at a
// time and in combinations. Each state is put on the drives and the same
// command is run again: it must end as the run that was never interrupted,
// every file with its content and attributes, every record in place.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "e2e/fault_stage.h"
#include "e2e/power_loss_model.h"

namespace qrb_e2e {
namespace {

constexpr const char* traced_calls =
    "open,openat,openat2,creat,write,pwrite64,writev,pwritev,pwritev2,copy_file_range,sendfile,"
    "ftruncate,fallocate,lseek,ioctl,fsync,fdatasync,syncfs,sync,rename,renameat,renameat2,link,"
    "linkat,unlink,unlinkat,rmdir,mkdir,mkdirat,fchmod,fchmodat,chmod,fsetxattr,setxattr,"
    "lsetxattr,fremovexattr,removexattr,lremovexattr";

enum class Flow { first_fix, refix, backout };

struct PowerLossScenario {
  const char* name;
  Flow flow;
  ArchiveKind archive;
};

unsigned current_umask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

class PowerLossTest : public ::testing::TestWithParam<PowerLossScenario> {
 public:
  PowerLossTest()
      : stage(GetParam().archive, GetParam().flow != Flow::first_fix),
        drives{"C", std::string(1, stage.archive_letter())} {}

  std::vector<std::string> command() const {
    if (GetParam().flow == Flow::backout) return {QRB_BIN_DIR "/qrbadm", "backout", "C:", "1202"};
    return {QRB_BIN_DIR "/qrbfix", stage.fix_path(), "C:", std::string(1, stage.archive_letter()) + ":"};
  }
  // Any key at each diskette request.
  std::string answers() const { return GetParam().archive == ArchiveKind::diskettes ? std::string(16, '\n') : ""; }

  RunResult run_command() {
    std::vector<std::string> args = command();
    std::string program = args.front();
    args.erase(args.begin());
    return stage.box.run_program(program, args, answers());
  }

  // The rerun completes the run, or finds it complete already.
  bool ended_well(const RunResult& r) const {
    if (GetParam().flow == Flow::backout)
      return r.status == 0 || r.out.find("  package 1202 is not installed\n") != std::string::npos;
    return r.out.find("Fix successfully applied.\n") != std::string::npos ||
           r.out.find("Your LOGU001.QRB file indicates that this fix is already installed.\n") !=
               std::string::npos;
  }

  FaultStage stage;
  const std::vector<std::string> drives;
};

TEST_P(PowerLossTest, RerunFromEveryStateAPowerLossLeavesEndsAsTheUninterruptedRun) {
  stage.reset();
  if (GetParam().flow == Flow::backout) {
    RunResult installed = stage.run();
    ASSERT_NE(installed.out.find("Fix successfully applied.\n"), std::string::npos) << installed.out;
  }
  const std::string& root = stage.box.root();
  DiskTree start = read_disk_tree(root, drives);

  // The uninterrupted run, traced.
  std::string trace = root + "/power-loss.trace";
  std::vector<std::string> args = {"-f", "-qq", "-y", "-xx", "-s", "16777216", "-o", trace,
                                   "-e", std::string("trace=") + traced_calls, "--"};
  for (const std::string& word : command()) args.push_back(word);
  const char* options = std::getenv("ASAN_OPTIONS");
  stage.box.set_env("ASAN_OPTIONS", asan_options_under_strace());
  RunResult traced = stage.box.run_program(strace_binary(), args, answers());
  stage.box.set_env("ASAN_OPTIONS", options != nullptr ? options : "");
  ASSERT_TRUE(ended_well(traced)) << traced.out << traced.err;
  ASSERT_EQ(traced.status, 0) << traced.out << traced.err;
  TreeSnapshot reference = stage.state();

  put_disk_tree(start, root, drives);
  PowerLossStates built = power_loss_states(read_host_file(trace), root, drives, {"B"}, current_umask());
  ASSERT_EQ(built.error, "");
  // The model follows the run: its live end state is the run's.
  put_disk_tree(built.end, root, drives);
  ASSERT_EQ(state_differences(reference, stage.state()), "");
  ASSERT_GT(built.points, 0);

  int recovered = 0;
  for (const PowerLossState& state : built.states) {
    put_disk_tree(state.tree, root, drives);
    RunResult rerun = run_command();
    std::string differences = state_differences(reference, stage.state());
    if (ended_well(rerun) && differences.empty()) {
      ++recovered;
      continue;
    }
    ADD_FAILURE() << "power loss " << state.describe << "\nthe rerun printed:\n"
                  << rerun.out << rerun.err << "and the state differs:\n"
                  << differences;
  }
  std::cout << GetParam().name << ": " << built.calls << " calls recorded (" << built.model_calls
            << " on the drives), " << built.points << " power-loss points, " << built.built
            << " states built, " << built.states.size() << " distinct, " << recovered
            << " reached the uninterrupted result\n";
}

INSTANTIATE_TEST_SUITE_P(
    Flows, PowerLossTest,
    ::testing::Values(PowerLossScenario{"FirstFix", Flow::first_fix, ArchiveKind::fixed_disk},
                      PowerLossScenario{"Refix", Flow::refix, ArchiveKind::fixed_disk},
                      PowerLossScenario{"Backout", Flow::backout, ArchiveKind::fixed_disk},
                      PowerLossScenario{"FirstFixDiskettes", Flow::first_fix, ArchiveKind::diskettes},
                      PowerLossScenario{"RefixDiskettes", Flow::refix, ArchiveKind::diskettes}),
    [](const ::testing::TestParamInfo<PowerLossScenario>& param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace
}  // namespace qrb_e2e
