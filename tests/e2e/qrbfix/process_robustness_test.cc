// The installer's process against what the host does around it: a reader of
// its output that went away, another process opening a file while the
// exclusive-open test holds its lease, and a kill while one of its tools
// runs. Every case goes through the built programs on real drives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/fault_stage.h"
#include "e2e/flow_fixture.h"

namespace qrb_e2e {
namespace {

using Clock = std::chrono::steady_clock;

const char* const archiving_to_d = "ARCHIVING QRB 2.1 BASE MODULES TO D: ...\n";
const char* const patching_base = "PATCHING BASE MODULES...\n";
const char* const applied = "Fix successfully applied.\n";
const char* const another = "Another installation is running on C:. Program ended.\n";

// Runs `program` (a name in the build's bin/, or an absolute path) in
// box.root()/cwd with `stdin_text` as its input and a standard output whose
// reader is gone before it starts: a pipe with its reading end closed, as
// after `| head -1` has read its line. SIGPIPE is at its default, as in a
// shell. result.out stays empty; result.err holds what went to stderr.
RunResult run_with_output_closed(Sandbox& box, const std::string& program,
                                 const std::vector<std::string>& args,
                                 std::string_view stdin_text = "") {
  write_host_file(box.table_path(), box.drive_table());
  std::string answers = box.root() + "/closed-output.in";
  std::string errors = box.root() + "/closed-output.err";
  write_host_file(answers, stdin_text);
  std::string binary =
      program.starts_with('/') ? program : std::string(QRB_BIN_DIR) + "/" + program;
  std::vector<std::string> argv_s{binary};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<std::string> env_s = box.child_environment();
  std::vector<char*> argv = qrb::support::c_strings(&argv_s);
  std::vector<char*> envp = qrb::support::c_strings(&env_s);
  std::string cwd = box.root() + "/cwd";
  RunResult result;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  close(out[0]);
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    setpgid(0, 0);
    signal(SIGPIPE, SIG_DFL);
    int in = open(answers.c_str(), O_RDONLY);
    int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err, 2) < 0 ||
        chdir(cwd.c_str()) != 0)
      _exit(126);
    execve(binary.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return result;
  }
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
  int wait_status = 0;
  while (waitpid(pid, &wait_status, WNOHANG) != pid) {
    if (Clock::now() >= deadline) {
      result.timed_out = true;
      kill(-pid, SIGKILL);
      waitpid(pid, &wait_status, 0);
      ADD_FAILURE() << program << " did not end within 30 s and was killed";
      break;
    }
    usleep(5 * 1000);
  }
  result.status = qrb::support::exit_status_of(wait_status);
  result.err = read_host_file(errors);
  return result;
}

// Waits until `path` exists; false, with the test failed, when it does not
// within 20 seconds.
bool wait_for_file(const std::string& path) {
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
  while (!host_exists(path)) {
    if (Clock::now() >= deadline) {
      ADD_FAILURE() << path << " did not appear";
      return false;
    }
    usleep(5 * 1000);
  }
  return true;
}

// Kills, at the end of a test, the processes that its tools left running.
class ProcessReaper {
 public:
  ~ProcessReaper() {
    for (int pid : pids_)
      if (process_alive(pid)) kill(pid, SIGKILL);
  }
  void add(int pid) { pids_.push_back(pid); }

 private:
  std::vector<int> pids_;
};

// A system and package of the flow tests, made apart from the test's own
// fixture so that one test can set up the same install twice.
struct Scene : FlowTest {
  Scene() { SetUp(); }
  void TestBody() override {}
};

// Every drive's files but the two stand-in tools, whose scripts name the
// sandbox they were written for: what an install leaves, comparable across
// sandboxes.
TreeSnapshot installed_state(const Sandbox& box) {
  TreeSnapshot state = box.snapshot_all();
  state.erase("B:PATCH.EXE");
  state.erase("C:QRB/ATRKIT.EXE");
  return state;
}

// ---- A closed console ----

// What each case sets up, the answers it gives and what it expects of the
// files: the same install with the console readable is the reference.
struct ClosedOutputCase {
  const char* name;
  std::function<void(FlowTest*)> setup;
  const char* answers;
  bool installs;  // false: the run ends early, as with the console there
};

void put_two_modules(FlowTest* t) {
  t->add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1234"});
  t->add_module({"R.EXE", "\\QRB\\BIN", false, "r base", "r whole new module"});
}

void put_module_elsewhere(FlowTest* t) {
  t->add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1234"}, 1234, 'B', false);
  t->box.put_file('C', "QRB/OTHER/X.DLL", "x base");
}

// With nobody reading its output the installer still finishes every file,
// still reads the answers its questions need, and still ends at the end of
// input where it would end with the console there; its status is 0 in all.
TEST(ClosedOutputTest, RunWithoutAReaderFinishesItsFilesAsWithOne) {
  const ClosedOutputCase cases[] = {
      {"patch and replacement", put_two_modules, "", true},
      {"path prompt answered", put_module_elsewhere, "\\QRB\\OTHER\n", true},
      {"path prompt at the end of input", put_module_elsewhere, "", false},
  };
  for (const ClosedOutputCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scene reference;
    c.setup(&reference);
    RunResult seen = reference.install(c.answers);
    ASSERT_EQ(seen.out.find(applied) != std::string::npos, c.installs) << seen.out;

    Scene unread;
    c.setup(&unread);
    unread.write_package();
    RunResult blind = run_with_output_closed(unread.box, "qrbfix", {"B:", "C:", "D:"}, c.answers);

    EXPECT_EQ(blind.status, 0) << blind.err;
    EXPECT_EQ(state_differences(installed_state(reference.box), installed_state(unread.box)), "");
    EXPECT_EQ(unread.box.exists('C', "QRB/INSTALL/LOGU001.QRB"), c.installs);
    EXPECT_FALSE(unread.box.exists('C', "QRB/INSTALL/LOGU001.BAK"));
  }
}

// The tools that write files finish them too: the patch tool announces its
// work before it writes the module, the package builder each file as it
// goes.
TEST(ToolClosedOutputTest, ToolsFinishTheirFilesWithoutAReader) {
  Sandbox box;
  std::string cwd = box.root() + "/cwd";
  write_host_file(box.root() + "/old", "module at the old level, with its old tail");
  write_host_file(box.root() + "/new", "module at the old level, with the new tail, longer");
  RunResult made = box.run_program("qrbdiff", {box.root() + "/old", box.root() + "/new",
                                               box.root() + "/X.PAT"});
  ASSERT_EQ(made.status, 0) << made.err;
  write_host_file(cwd + "/X.DLL", read_host_file(box.root() + "/old"));
  write_host_file(cwd + "/X.PAT", read_host_file(box.root() + "/X.PAT"));

  RunResult patched = run_with_output_closed(box, "qrbpatch", {"-f:X.DLL", "X.PAT"});
  EXPECT_EQ(patched.status, 0) << patched.err;
  EXPECT_EQ(read_host_file(cwd + "/X.DLL"), read_host_file(box.root() + "/new"));

  write_host_file(box.root() + "/src/ga/X.DLL", read_host_file(box.root() + "/old"));
  write_host_file(box.root() + "/src/v1/X.DLL", read_host_file(box.root() + "/new"));
  write_host_file(box.root() + "/src/ga/Y.DLL", "y base");
  write_host_file(box.root() + "/src/v1/Y.DLL", "y whole new");
  write_host_file(box.root() + "/src/pak.txt",
                  "package 1201\n"
                  "module X.DLL dir=\\QRB\\DLL base=ga/X.DLL new=v1/X.DLL patch=X.PAT\n"
                  "module Y.DLL dir=\\QRB\\DLL base=ga/Y.DLL new=v1/Y.DLL replace\n");
  box.add_drive('P');
  box.add_drive('Q');
  RunResult seen =
      box.run_program("qrbpack", {box.root() + "/src/pak.txt", box.host_path('P', "PAK")});
  ASSERT_EQ(seen.status, 0) << seen.err;
  ASSERT_FALSE(seen.out.empty());
  RunResult blind = run_with_output_closed(
      box, "qrbpack", {box.root() + "/src/pak.txt", box.host_path('Q', "PAK")});
  EXPECT_EQ(blind.status, 0) << blind.err;
  EXPECT_EQ(box.list_tree('Q'), box.list_tree('P'));
  EXPECT_EQ(state_differences(box.snapshot('P'), box.snapshot('Q')), "");
}

// ---- A lease broken by another process ----

// The ordinal among the installer's fcntl calls of its first write lease on
// a file whose traced name ends in `host_suffix`; 0 when it took none.
int first_lease_on(const std::string& trace, const std::string& host_suffix) {
  std::istringstream in(trace);
  int ordinal = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("fcntl(", 0) != 0) continue;
    ++ordinal;
    if (line.find("F_SETLEASE, F_WRLCK") != std::string::npos &&
        line.find(host_suffix + ">") != std::string::npos && line.find(") = 0") != std::string::npos)
      return ordinal;
  }
  return 0;
}

// Whether /proc/locks shows a lease on the file `st` describes; the file
// is named there as MAJOR:MINOR:INODE, the device numbers in hex.
bool lease_shown(const struct stat& st) {
  std::ifstream locks("/proc/locks");
  char device[32];
  std::snprintf(device, sizeof device, " %02x:%02x:", major(st.st_dev), minor(st.st_dev));
  std::string suffix = device + std::to_string(st.st_ino) + " ";
  for (std::string line; std::getline(locks, line);)
    if (line.find("LEASE") != std::string::npos && line.find(suffix) != std::string::npos)
      return true;
  return false;
}

// Another process (an indexer, a backup agent) opens the module just while
// the exclusive-open test holds its lease. The host then sends the installer
// the lease-break signal; the installer gives the lease back and goes on,
// and the run ends as one that nobody disturbed. strace holds the installer
// in that one fcntl call long enough for the other open to come.
TEST(LeaseBreakTest, OpenByAnotherProcessDuringTheExclusiveTestDoesNotEndTheRun) {
  std::string strace = strace_binary();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed (scripts/install-deps.sh installs it)";
  std::string qrbfix = std::string(QRB_BIN_DIR) + "/qrbfix";
  auto prepare = [](FlowTest* t) {
    t->add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1234"});
    t->write_package();
    write_host_file(t->box.table_path(), t->box.drive_table());
    t->box.set_env("ASAN_OPTIONS", asan_options_under_strace());
  };
  // An undisturbed run, traced, finds the call that takes the lease.
  Scene reference;
  prepare(&reference);
  std::string trace = reference.box.root() + "/fcntl.trace";
  RunResult traced = reference.box.run_program(
      strace, {"-o", trace, "-qq", "-y", "-e", "trace=fcntl", "--", qrbfix, "B:", "C:", "D:"});
  ASSERT_NE(traced.out.find(applied), std::string::npos) << traced.out << traced.err;
  int ordinal = first_lease_on(read_host_file(trace), "/C/QRB/DLL/X.DLL");
  if (ordinal == 0)
    GTEST_SKIP() << "the host grants no write lease here (not the owner, no CAP_LEASE, or no "
                    "leases on this file system)";

  Scene held;
  prepare(&held);
  std::string module = held.box.host_path('C', "QRB/DLL/X.DLL");
  struct stat st;
  ASSERT_EQ(stat(module.c_str(), &st), 0);
  std::atomic<bool> done{false}, opened{false};
  std::thread other([&] {
    while (!done) {
      if (lease_shown(st)) {
        int fd = open(module.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) close(fd);
        opened = true;
        return;
      }
      usleep(1000);
    }
  });
  RunResult r = held.box.run_program(
      strace, {"-o", "/dev/null", "-qq", "-e", "trace=fcntl", "-e",
               "inject=fcntl:delay_exit=1500000:when=" + std::to_string(ordinal), "--", qrbfix,
               "B:", "C:", "D:"});
  done = true;
  other.join();

  ASSERT_TRUE(opened) << "the other process never saw the lease";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, traced.out);
  EXPECT_EQ(state_differences(installed_state(reference.box), installed_state(held.box)), "");
}

// ---- The installer killed while a tool runs ----

// The patch tool of a run that is killed goes with it, so it cannot go on
// changing a module that no run records. A process that the tool left
// behind still belongs to the run: while it lives, the next run on the
// target says that another installation is running and changes nothing;
// once it is gone the next run installs as if nothing had happened.
TEST_F(FlowTest, KilledInstallerTakesItsToolAlongAndALeftProcessKeepsTheTargetLocked) {
  add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1234"});
  write_package();
  std::string tool_pid = box.root() + "/tool.pid";
  std::string left_pid = box.root() + "/left.pid";
  // A hangup must not end them: the terminal of the killed installer goes
  // away too, and only the installer's death may stop the tool.
  StandInTool stuck;
  stuck.extra_shell = "trap '' HUP\n"
                      "sleep 60 </dev/null >/dev/null 2>&1 &\n"
                      "echo $! > '" + left_pid + ".new' && mv '" + left_pid + ".new' '" +
                      left_pid + "'\n"
                      "echo $$ > '" + tool_pid + ".new' && mv '" + tool_pid + ".new' '" +
                      tool_pid + "'\n"
                      "exec sleep 60\n";
  write_stand_in_tool(box.host_path('B', "PATCH.EXE"), stuck);
  write_host_file(box.table_path(), box.drive_table());
  box.set_drives_env(box.table_path());

  ProcessReaper reaper;
  std::unique_ptr<PtySession> run = box.start_pty({"B:", "C:", "D:"});
  ASSERT_TRUE(run->expect("PATCHING X.DLL ... \n"));
  ASSERT_TRUE(wait_for_file(tool_pid));
  int tool = std::stoi(read_host_file(tool_pid));
  int left = std::stoi(read_host_file(left_pid));
  reaper.add(tool);
  reaper.add(left);
  run.reset();  // SIGKILL to the installer alone

  EXPECT_TRUE(wait_until_gone(tool));
  ASSERT_TRUE(process_alive(left));
  TreeSnapshot before = box.snapshot_all();
  RunResult while_left = box.run({"B:", "C:", "D:"});
  EXPECT_EQ(while_left.out, another);
  EXPECT_EQ(box.snapshot_all(), before);

  kill(left, SIGKILL);
  ASSERT_TRUE(wait_until_gone(left));
  write_patch_tool('B');
  RunResult rerun = box.run({"B:", "C:", "D:"});
  EXPECT_EQ(rerun.out,
            std::string(archiving_to_d) + patching_base + "PATCHING X.DLL ... \n" + applied);
  EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "x at 1234");
  EXPECT_EQ(box.read_file('D', "ARCHIVE/X.DLL"), "x base");
  EXPECT_EQ(compare_records({first_fix_record("X.DLL", "D:\\ARCHIVE\\X.DLL")}, installed_log()),
            "");
  EXPECT_FALSE(box.exists('C', "QRB/INSTALL/LOGU001.BAK"));
}

}  // namespace
}  // namespace qrb_e2e
