// The attribute tool killed at each call that changes a disk, then run
// again as the installer's rerun runs it. Whatever call the kill struck,
// the rerun must leave no temporary file in the module's directory, the
// module's content as it was, and its attributes right: after a save, the
// hold file restores exactly the module's attributes; after a join, the
// module has the saved attributes and no hold file is left.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "e2e/fault_stage.h"
#include "e2e/real_tools_scene.h"

namespace qrb_e2e {
namespace {

constexpr int killed_status = 128 + 9;
const Xattrs saved_attrs = {{"user.qrb.type", "dll"}, {"user.comment", std::string("two\0parts", 9)}};

enum class Action { save, join };

class AtrkitKillTest : public RealToolsScene, public ::testing::WithParamInterface<Action> {
 protected:
  void SetUp() override {
    if (strace_binary().empty()) GTEST_SKIP() << "strace is not installed (scripts/install-deps.sh installs it)";
    // LeakSanitizer refuses to run under ptrace.
    const char* options = std::getenv("ASAN_OPTIONS");
    box.set_env("ASAN_OPTIONS", std::string(options != nullptr ? options : "") + ":detect_leaks=0");
  }

  std::string dir() const { return box.host_path('C', "QRB/DLL"); }
  std::vector<std::string> args() const {
    return {"X.DLL", "TEMPEA.EAS", GetParam() == Action::save ? "/S" : "/J"};
  }

  // The directory as the installer's save or join finds it: for a save, a
  // hold file that an earlier module left; for a join, the module's saved
  // attributes in TEMPEA.EAS and other attributes on the patched module.
  void prepare() {
    std::filesystem::remove_all(dir());
    box.make_dir('C', "QRB/DLL");
    box.put_file('C', "QRB/DLL/Y.DLL", "y", {{"user.other", "y"}});
    box.put_file('C', "QRB/DLL/X.DLL", level_bytes(31, 5000, "new"), saved_attrs);
    std::string first = GetParam() == Action::save ? "Y.DLL" : "X.DLL";
    ASSERT_EQ(run_in(dir(), tool_binary("atrkit"), {first, "TEMPEA.EAS", "/S"}).status, 0);
    if (GetParam() == Action::join)
      box.put_file('C', "QRB/DLL/X.DLL", level_bytes(31, 5000, "new"), {{"user.qrb.type", "patched"}});
  }

  RunResult traced(const std::vector<std::string>& strace_args) {
    std::vector<std::string> words = strace_args;
    words.push_back(tool_binary("atrkit"));
    for (const std::string& a : args()) words.push_back(a);
    return run_in(dir(), strace_binary(), words);
  }

  // What must hold after the kill and the rerun; "" when it does.
  std::string faults() {
    std::string out;
    for (const std::string& name : temporary_names_in(dir())) out += "  left over: " + name + "\n";
    if (box.read_file('C', "QRB/DLL/X.DLL") != level_bytes(31, 5000, "new")) out += "  X.DLL has other content\n";
    if (GetParam() == Action::join) {
      if (box.read_xattrs('C', "QRB/DLL/X.DLL") != saved_attrs) out += "  X.DLL has other attributes\n";
      if (box.exists('C', "QRB/DLL/TEMPEA.EAS")) out += "  TEMPEA.EAS is left\n";
      return out;
    }
    if (box.read_xattrs('C', "QRB/DLL/X.DLL") != saved_attrs) out += "  the save changed X.DLL's attributes\n";
    // The hold file is X.DLL's: a join onto the module stripped of its
    // attributes gives them back.
    box.put_file('C', "QRB/DLL/X.DLL", level_bytes(31, 5000, "new"));
    RunResult join = run_in(dir(), tool_binary("atrkit"), {"X.DLL", "TEMPEA.EAS", "/J"});
    if (join.status != 0 || box.read_xattrs('C', "QRB/DLL/X.DLL") != saved_attrs)
      out += "  the hold file does not restore X.DLL's attributes: " + join.err;
    return out;
  }
};

TEST_P(AtrkitKillTest, RerunAfterAKillAtAnyCallLeavesNothingBehind) {
  prepare();
  std::string trace = box.root() + "/atrkit.trace";
  ASSERT_EQ(traced({"-qq", "-y", "-o", trace, "-e", std::string("trace=") + changing_calls}).status, 0);
  ASSERT_EQ(faults(), "");
  std::vector<CallSite> sites = parse_trace(read_host_file(trace), 1, box.root(), 'C');
  int tried = 0;
  for (const CallSite& site : sites) {
    prepare();
    std::string when = std::to_string(site.ordinal);
    RunResult killed = traced({"-qq", "-o", "/dev/null", "-e", "trace=" + site.syscall, "-e",
                               "inject=" + site.syscall + ":signal=KILL:when=" + when});
    if (killed.status != killed_status) {
      ADD_FAILURE() << "the run did not reach " << site.describe() << "\n" << killed.err;
      continue;
    }
    ++tried;
    run_in(dir(), tool_binary("atrkit"), args());
    std::string found = faults();
    EXPECT_EQ(found, "") << "after a kill at " << site.describe();
  }
  std::cout << tried << " kill points tried\n";
  EXPECT_GT(tried, 0);
}

INSTANTIATE_TEST_SUITE_P(SaveAndJoin, AtrkitKillTest, ::testing::Values(Action::save, Action::join),
                         [](const ::testing::TestParamInfo<Action>& param_info) {
                           return param_info.param == Action::save ? "Save" : "Join";
                         });

}  // namespace
}  // namespace qrb_e2e
