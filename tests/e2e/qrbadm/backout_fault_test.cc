// Back-outs struck at every call that changes a disk: a SIGKILL (a crash
// of the machine), then the same command again, must end as a back-out that
// was never interrupted; an ENOSPC or EIO at a write is reported, and the
// rerun completes. The stage is the fault tests' own: packages built by
// qrbpack, installed by the real installer with the real tools.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "e2e/fault_stage.h"

namespace qrb_e2e {
namespace {

constexpr int killed_status = 128 + 9;

struct BackoutScenario {
  const char* name;
  bool refix;  // back out the re-fix package 1202, else the first package 1201
  // Archived on a diskette, the copies are staged in C:\QRB\INSTALL\BACKOUT
  // first: none may be left there, wherever a run died.
  ArchiveKind archive = ArchiveKind::fixed_disk;
};

// Any key at each diskette the back-out asks for; the diskette the
// install ended with is in the drive.
const std::string diskette_answers(8, '\n');

// The state without the staging directory, which a back-out leaves, empty,
// once it made it: against an install that never saw a back-out.
TreeSnapshot without_staging_directory(TreeSnapshot state) {
  state.erase("C:QRB/INSTALL/BACKOUT/");
  return state;
}

class BackoutFaultTest : public ::testing::TestWithParam<BackoutScenario> {
 public:
  BackoutFaultTest() : stage(GetParam().archive, GetParam().refix) {}

  std::string pak() const { return GetParam().refix ? "1202" : "1201"; }

  RunResult backout() {
    return stage.box.run_program(QRB_BIN_DIR "/qrbadm", {"backout", "C:", pak()}, diskette_answers);
  }

  // The installed system, ready for a back-out.
  bool installed() {
    stage.reset();
    RunResult r = stage.run();
    EXPECT_NE(r.out.find("Fix successfully applied.\n"), std::string::npos) << r.out;
    return r.out.find("Fix successfully applied.\n") != std::string::npos;
  }

  // The leak checker of a sanitized build cannot work under ptrace.
  RunResult backout_with(const std::vector<std::string>& strace_args) {
    std::vector<std::string> args = strace_args;
    args.insert(args.end(), {"--", QRB_BIN_DIR "/qrbadm", "backout", "C:", pak()});
    const char* options = std::getenv("ASAN_OPTIONS");
    std::string kept = options != nullptr ? options : "";
    stage.box.set_env("ASAN_OPTIONS", kept + ":detect_leaks=0");
    RunResult r = stage.box.run_program(strace_binary(), args, diskette_answers);
    stage.box.set_env("ASAN_OPTIONS", kept);
    return r;
  }

  FaultStage stage;
};

TEST_P(BackoutFaultTest, InterruptedOrFailedBackoutEndsAsAnUninterruptedOne) {
  stage.reset();
  TreeSnapshot before_install = stage.state();
  ASSERT_TRUE(stage.record_reference());
  TreeSnapshot after_install = stage.reference();

  // The back-out without faults, traced for its sites.
  std::string trace = stage.box.root() + "/backout.trace";
  RunResult clean = backout_with({"-o", trace, "-qq", "-y", "-e",
                                  std::string("trace=") + changing_calls});
  ASSERT_EQ(clean.status, 0) << clean.out << clean.err;
  TreeSnapshot backed_out = stage.state();
  // Every module holds what it held before the package, attributes included.
  for (const char* module : {"C:QRB/DLL/X.DLL", "C:QRB/DLL/Y.DLL", "C:QRB/DLL/W.DLL"})
    EXPECT_EQ(backed_out.at(module), before_install.at(module)) << module;
  EXPECT_EQ(backed_out.at("C:QRB/INSTALL/LOGU001.QRB").content.empty(), false);
  EXPECT_EQ(backed_out.count("C:QRB/INSTALL/LOGU001.BOT"), 0u);
  EXPECT_EQ(backed_out.count("C:QRB/INSTALL/PAK" + pak() + ".SHA"), 0u);
  EXPECT_TRUE(temporary_files(backed_out).empty());
  const std::string staging = "C:QRB/INSTALL/BACKOUT/";
  for (const auto& [path, file] : backed_out)
    EXPECT_FALSE(path.starts_with(staging) && path.size() > staging.size()) << path << " is left";
  if (!GetParam().refix) {
    // Nothing of the first package stays: the log has no record left.
    EXPECT_EQ(parse_log_file(backed_out.at("C:QRB/INSTALL/LOGU001.QRB").content).records.size(), 0u);
  }

  // The package installs again, to the state of its first install.
  RunResult again = stage.run();
  EXPECT_NE(again.out.find("Fix successfully applied.\n"), std::string::npos) << again.out;
  EXPECT_EQ(state_differences(after_install, without_staging_directory(stage.state())), "");

  std::vector<CallSite> sites = parse_trace(read_host_file(trace), 0, stage.box.root(), '?');
  ASSERT_FALSE(sites.empty());
  int tried = 0;
  for (const CallSite& site : sites) {
    // A failed write to a file of a drive; the writes of the sanitizers'
    // runtime and of the report on standard output touch none.
    bool is_write = site.syscall.find("write") != std::string::npos && site.drive != '?';
    for (const char* action : {"signal=KILL", "error=ENOSPC", "error=EIO"}) {
      bool kill = std::string(action) == "signal=KILL";
      if (!kill && !is_write) continue;
      if (!installed()) return;
      RunResult struck = backout_with({"-o", "/dev/null", "-qq", "-e", "trace=" + site.syscall,
                                       "-e", "inject=" + site.syscall + ":" + action +
                                                 ":when=" + std::to_string(site.ordinal)});
      // The history's line comes once the back-out is done: a write of it
      // that fails is passed over, and the back-out stands.
      bool history = site.line.find("LOGU001.HST") != std::string::npos;
      if (kill) {
        EXPECT_EQ(struck.status, killed_status) << site.describe() << "\n" << struck.out;
      } else if (history) {
        EXPECT_EQ(struck.status, 0) << action << " at " << site.describe() << "\n" << struck.out;
      } else {
        // A failed write is reported and changes the outcome: a refusal
        // when it came before the first change, and then nothing changed.
        EXPECT_EQ(struck.status, 1) << action << " at " << site.describe() << "\n" << struck.out;
        bool refused = struck.out.find(" is not backed out; nothing was changed:\n") != std::string::npos;
        EXPECT_TRUE(refused ||
                    struck.out.find("Run the same command again to finish it.\n") != std::string::npos)
            << action << " at " << site.describe() << "\n" << struck.out;
        if (refused) {
          EXPECT_EQ(state_differences(after_install, without_staging_directory(stage.state())), "")
              << "the refusal at " << action << " at " << site.describe() << " changed something";
        }
      }
      ++tried;
      // The rerun finishes the back-out, or, when the crash came after its
      // last step, finds the package no longer installed.
      RunResult rerun = backout();
      bool ended_well = rerun.status == 0 ||
                        rerun.out.find("  package " + pak() + " is not installed\n") != std::string::npos;
      EXPECT_TRUE(ended_well) << action << " at " << site.describe() << "\n" << rerun.out;
      EXPECT_EQ(state_differences(backed_out, stage.state()), "")
          << "after " << action << " at " << site.describe() << "\n" << rerun.out;
    }
  }
  std::cout << GetParam().name << ": " << tried << " faults struck\n";
}

// A sanitized build takes the fixed archive disk only, as the install's
// fault tests do, to keep CI short.
std::vector<BackoutScenario> backout_scenarios() {
  std::vector<BackoutScenario> all = {
      {"FirstPackage", false},
      {"RefixPackage", true},
      {"FirstPackageDiskettes", false, ArchiveKind::diskettes},
  };
#if defined(__SANITIZE_ADDRESS__)
  std::erase_if(all, [](const BackoutScenario& s) { return s.archive == ArchiveKind::diskettes; });
#endif
  return all;
}

INSTANTIATE_TEST_SUITE_P(Packages, BackoutFaultTest,
                         ::testing::ValuesIn(backout_scenarios()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace qrb_e2e
