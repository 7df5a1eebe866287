// Power losses during a first fix, a re-fix and a back-out. The run is
// traced once (every call that opens, writes, names or flushes a file, in
// the installer and in the tools it starts); power_loss_model.h builds from
// the log the states that the disk may hold after a power loss just before
// or right after each flush, with whatever was not flushed yet lost, one
// file or directory at a time and in combinations. Each state is put on the drives and the same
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
  std::string answers() const {
    return GetParam().archive == ArchiveKind::diskettes ? std::string(16, '\n') : "";
  }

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
  std::vector<std::string> args = {"-f",       "-qq", "-y",  "-xx", "-s",
                                   "16777216", "-o",  trace, "-e",  std::string("trace=") + traced_calls,
                                   "--"};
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
  // Once the run has ended, what it did is on disk.
  std::string pending_at_end;
  for (const std::string& change : built.lost_at_end) pending_at_end += "  " + change + "\n";
  EXPECT_EQ(pending_at_end, "") << "a power loss right after the run may lose these";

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

// A package that qrbpack has built is on disk when it ends: its new
// directory, every file in it and their names.
TEST(PowerLossPackTest, APackageIsOnDiskOnceQrbpackHasEnded) {
  Sandbox box;
  box.add_drive('P', "fixed");
  std::string src = box.root() + "/src";
  write_host_file(src + "/ga/X.DLL", level_bytes(1, 6000, "ga"));
  write_host_file(src + "/v1/X.DLL", level_bytes(1, 6100, "level-1"));
  write_host_file(src + "/ga/Y.DLL", level_bytes(2, 3000, "ga"));
  write_host_file(src + "/v1/Y.DLL", level_bytes(2, 3500, "level-1"));
  write_host_file(src + "/pak.txt",
                  "package 1201\n"
                  "module X.DLL dir=\\QRB\\DLL base=ga/X.DLL new=v1/X.DLL patch=X.PAT\n"
                  "module Y.DLL dir=\\QRB\\DLL base=ga/Y.DLL new=v1/Y.DLL replace\n");
  std::string trace = box.root() + "/pack.trace";
  box.set_env("ASAN_OPTIONS", asan_options_under_strace());
  RunResult packed = box.run_program(strace_binary(),
                                     {"-f", "-qq", "-y", "-xx", "-s", "16777216", "-o", trace, "-e",
                                      std::string("trace=") + traced_calls, "--", QRB_BIN_DIR "/qrbpack",
                                      src + "/pak.txt", box.host_path('P', "PAK1")});
  ASSERT_EQ(packed.status, 0) << packed.out << packed.err;
  remove_host_tree(box.host_path('P', "PAK1"));
  PowerLossStates built =
      power_loss_states(read_host_file(trace), box.root(), {"P"}, {"src"}, current_umask());
  ASSERT_EQ(built.error, "");
  ASSERT_TRUE(built.end.count("P/PAK1/module.log"));
  std::string pending_at_end;
  for (const std::string& change : built.lost_at_end) pending_at_end += "  " + change + "\n";
  EXPECT_EQ(pending_at_end, "") << "a power loss right after qrbpack may lose these";
}

// The model itself, on logs written by hand: whether a power loss at the end
// of each can take the file `path` away, or leave it without its content.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += std::string("\\x") + digits[c >> 4] + digits[c & 15];
  return out;
}

struct ModelCase {
  const char* name;
  std::vector<std::string> lines;  // {C} is the drive's directory, {Q} a quoted name
  const char* path;
  bool may_be_lost;
};

std::string expand(std::string line, const std::string& drive, const std::string& marks) {
  for (std::size_t at; (at = line.find("{C}")) != std::string::npos;) line.replace(at, 3, hex(drive));
  for (std::size_t at; (at = line.find("{M}")) != std::string::npos;) line.replace(at, 3, hex(marks));
  for (std::size_t at; (at = line.find("{Q:")) != std::string::npos;) {
    std::size_t end = line.find('}', at);
    line.replace(at, end - at + 1, "\"" + hex(line.substr(at + 3, end - at - 3)) + "\"");
  }
  return line;
}

TEST(PowerLossModelTest, ANameIsSafeOnlyOnceItAndWhatItLeadsToAreFlushed) {
  const std::string tmp = "4<{C}" + std::string("/#99") + ">(deleted)";
  auto unnamed = [&](bool flush_before, bool flush_after) {
    std::vector<std::string> lines = {
        "100 openat(3<{C}>, {Q:.}, O_RDWR|O_TMPFILE|O_CLOEXEC, 0666) = " + tmp,
        "100 write(" + tmp + ", {Q:new}, 3) = 3"};
    if (flush_before) lines.push_back("100 fsync(" + tmp + ") = 0");
    lines.push_back(
        "100 linkat(AT_FDCWD<{C}>, {Q:/proc/self/fd/4}, 3<{C}>, {Q:.qrbtmp.1}, AT_SYMLINK_FOLLOW) = 0");
    if (flush_after) lines.push_back("100 fsync(" + tmp + ") = 0");
    lines.push_back("100 renameat(3<{C}>, {Q:.qrbtmp.1}, 3<{C}>, {Q:T}) = 0");
    lines.push_back("100 fsync(3<{C}>) = 0");
    return lines;
  };
  auto made_dir = [](bool flush_parent) {
    std::vector<std::string> lines = {
        "100 mkdirat(3<{C}>, {Q:A}, 0777) = 0",
        "100 openat(3<{C}>, {Q:A/f}, O_WRONLY|O_CREAT|O_TRUNC|O_CLOEXEC, 0644) = 5<{C}/A/f>",
        "100 write(5<{C}/A/f>, {Q:data}, 4) = 4",
        "100 fsync(5<{C}/A/f>) = 0",
        "100 openat(3<{C}>, {Q:A}, O_RDONLY|O_DIRECTORY|O_CLOEXEC) = 6<{C}/A>",
        "100 fsync(6<{C}/A>) = 0"};
    if (flush_parent) lines.push_back("100 fsync(3<{C}>) = 0");
    return lines;
  };
  const ModelCase cases[] = {
      {"flushed before its name", unnamed(true, false), "C/T", true},
      {"never flushed", unnamed(false, false), "C/T", true},
      {"flushed after its name", unnamed(false, true), "C/T", false},
      {"in a new directory whose parent is not flushed", made_dir(false), "C/A/f", true},
      {"in a new directory flushed with its parent", made_dir(true), "C/A/f", false},
      {"written and not flushed",
       {"100 openat(3<{C}>, {Q:W}, O_WRONLY|O_CREAT|O_CLOEXEC, 0644) = 5<{C}/W>",
        "100 fsync(5<{C}/W>) = 0", "100 fsync(3<{C}>) = 0", "100 write(5<{C}/W>, {Q:data}, 4) = 4"},
       "C/W",
       true},
      {"written and flushed",
       {"100 openat(3<{C}>, {Q:W}, O_WRONLY|O_CREAT|O_CLOEXEC, 0644) = 5<{C}/W>",
        "100 fsync(5<{C}/W>) = 0", "100 fsync(3<{C}>) = 0", "100 write(5<{C}/W>, {Q:data}, 4) = 4",
        "100 fsync(5<{C}/W>) = 0"},
       "C/W",
       false},
  };
  // After each case's lines, a file of another drive, flushed with its
  // name, marks the states of a power loss that comes after them.
  const std::vector<std::string> mark = {
      "100 openat(7<{M}>, {Q:done}, O_WRONLY|O_CREAT|O_CLOEXEC, 0644) = 8<{M}/done>",
      "100 fsync(8<{M}/done>) = 0", "100 fsync(7<{M}>) = 0"};
  for (const ModelCase& c : cases) {
    Sandbox box;
    box.add_drive('C', "fixed");
    box.add_drive('M', "fixed");
    std::string trace;
    for (const std::vector<std::string>& lines : {c.lines, mark})
      for (const std::string& line : lines)
        trace += expand(line, box.host_path('C'), box.host_path('M')) + "\n";
    PowerLossStates built = power_loss_states(trace, box.root(), {"C", "M"}, {}, 022);
    ASSERT_EQ(built.error, "") << c.name;
    ASSERT_TRUE(built.end.count(c.path)) << c.name;
    bool lost = false;
    for (const PowerLossState& state : built.states) {
      if (!state.tree.count("M/done")) continue;
      auto it = state.tree.find(c.path);
      lost = lost || it == state.tree.end() || it->second.content != built.end.at(c.path).content;
    }
    EXPECT_EQ(lost, c.may_be_lost) << c.name;
  }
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
