/*
 * Sets up a system with two fix packages in a sandbox and replays an install with one chosen
 * system call made to fail or to kill. The constructor builds the packages, puts scripts in place
 * of the two tools and saves the start state, which reset() brings back. record_reference() must
 * run before run_with_fault(): its traces give the sites to strike and the counts that decide how
 * strace is run. Faults in the installer come from strace around it; faults in a tool reach the
 * scripts through QRB_FAULT_ variables.
 */
#include "e2e/fault_stage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace qrb_e2e {

namespace fs = std::filesystem;

// Comma-separated, as strace's trace= takes it. The installer's trace and the tool scripts share
// this list, and record_reference() finds the tool starts by the clone and fork names in it.
const char* const changing_calls =
    "write,pwrite64,writev,pwritev,pwritev2,copy_file_range,sendfile,ftruncate,truncate,"
    "fallocate,fsync,fdatasync,rename,renameat,renameat2,link,linkat,unlink,unlinkat,rmdir,"
    "mkdir,mkdirat,fchmod,fchmodat,chmod,fsetxattr,setxattr,lsetxattr,fremovexattr,"
    "removexattr,lremovexattr,clone,clone3,fork,vfork";

namespace {

// Copies a tree with modes and user.* attributes, the directory's own
// attributes (a medium's volume label) included.
void copy_attrs(const std::string& from, const std::string& to) {
  // llistxattr fills the buffer with names that each end in a NUL, so a step moves past the name
  // and its terminator: "user.a" takes 7 bytes. A result of 0 or -1 skips the loop and copies
  // nothing.
  char names[4096];
  ssize_t n = llistxattr(from.c_str(), names, sizeof names);
  for (ssize_t pos = 0; pos < n;) {
    std::string name = names + pos;
    pos += static_cast<ssize_t>(name.size()) + 1;
    char value[65536];
    ssize_t len = lgetxattr(from.c_str(), name.c_str(), value, sizeof value);
    if (len >= 0) lsetxattr(to.c_str(), name.c_str(), value, static_cast<std::size_t>(len), 0);
  }
}

void copy_tree(const std::string& from, const std::string& to) {
  fs::create_directories(to);
  copy_attrs(from, to);
  for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
    std::string target = to + "/" + entry.path().filename().string();
    // Links are tested first because is_directory() follows them: a link to a directory would
    // otherwise be copied as a tree.
    if (entry.is_symlink()) {
      fs::copy_symlink(entry.path(), target);
    } else if (entry.is_directory()) {
      copy_tree(entry.path().string(), target);
    } else {
      fs::copy_file(entry.path(), target);
      copy_attrs(entry.path().string(), target);
    }
  }
}

// The tool scripts. QRB_FAULT_COUNTER numbers the tool runs of an install;
// QRB_FAULT_TRACE makes each run leave its strace log; QRB_FAULT_RUN,
// _CALL, _WHEN and _ACTION strike one call of one run. A SIGKILL there
// takes the whole process group down, the installer with it, as a crash of
// the machine would.
std::string tool_wrapper(const std::string& tool, const std::string& strace) {
  // With no QRB_FAULT_ variable set, n stays 0 and the script ends in a plain exec of the tool.
  // The second tool run of a traced install writes tool.2 for record_reference(). The struck run
  // is not exec'd, because the shell must outlive strace: strace ends by the signal that ended the
  // tool, SIGKILL gives status 128 + 9 = 137, and kill 0 then reaches the process group.
  return "#!/bin/sh\n"
         "tool=" + shell_quote(tool) + "\n"
         "strace=" + shell_quote(strace) + "\n"
         "n=0\n"
         "if [ -n \"$QRB_FAULT_COUNTER\" ]; then\n"
         "  n=$(( $(cat \"$QRB_FAULT_COUNTER\" 2>/dev/null || echo 0) + 1 ))\n"
         "  echo $n > \"$QRB_FAULT_COUNTER\"\n"
         "fi\n"
         "if [ -n \"$QRB_FAULT_TRACE\" ]; then\n"
         "  exec \"$strace\" -o \"$QRB_FAULT_TRACE.$n\" -qq -y -e trace=" +
         changing_calls + " \"$tool\" \"$@\"\n"
         "fi\n"
         "if [ \"$QRB_FAULT_RUN\" = \"$n\" ]; then\n"
         "  \"$strace\" -o /dev/null -qq -e trace=\"$QRB_FAULT_CALL\" \\\n"
         "    -e inject=\"$QRB_FAULT_CALL:$QRB_FAULT_ACTION:when=$QRB_FAULT_WHEN\" \\\n"
         "    \"$tool\" \"$@\"\n"
         "  status=$?\n"
         "  [ $status -ge 128 ] && [ \"$QRB_FAULT_ACTION\" = signal=KILL ] && kill -KILL 0\n"
         "  exit $status\n"
         "fi\n"
         "exec \"$tool\" \"$@\"\n";
}

const std::vector<std::string>& fault_variables() {
  static const std::vector<std::string> names = {
      "QRB_FAULT_COUNTER", "QRB_FAULT_TRACE",  "QRB_FAULT_RUN",
      "QRB_FAULT_CALL",    "QRB_FAULT_WHEN",   "QRB_FAULT_ACTION"};
  return names;
}

}  // namespace

std::vector<FaultScenario> fault_scenarios() {
  std::vector<FaultScenario> all = {
      {"FirstPackageFixedArchive", ArchiveKind::fixed_disk, false},
      {"FirstPackageDiskettes", ArchiveKind::diskettes, false},
      {"RefixPackageFixedArchive", ArchiveKind::fixed_disk, true},
      {"RefixPackageDiskettes", ArchiveKind::diskettes, true},
  };
#if defined(__SANITIZE_ADDRESS__)
  std::erase_if(all, [](const FaultScenario& s) { return s.archive == ArchiveKind::diskettes; });
#endif
  return all;
}

// The order of the steps matters: the scripts go into the PAKn directories given to qrbpack, and
// the template comes last so that it holds the scripts on C: and, for a refix, the outcome of
// package 1.
FaultStage::FaultStage(ArchiveKind archive, bool refix)
    : archive_(archive), package_(refix ? 2 : 1) {
  box.add_drive('C', "fixed");
  box.make_dir('C', "QRB/INSTALL");
  // The three modules use the same level_bytes() arguments as src/ga in build_packages(), so the
  // target holds the base the packages are built from; change both together.
  box.put_file('C', "QRB/DLL/X.DLL", level_bytes(1, 6000, "ga"),
               {{"user.qrb.type", "dll"}, {"user.qrb.note", "kept"}});
  box.put_file('C', "QRB/DLL/Y.DLL", level_bytes(2, 3000, "ga"), {{"user.qrb.type", "dll"}});
  box.put_file('C', "QRB/DLL/W.DLL", level_bytes(3, 4000, "ga"), {{"user.qrb.type", "w"}});
  box.add_drive('B', "fixed");
  if (archive == ArchiveKind::fixed_disk) {
    box.add_drive('D', "fixed");
  } else {
    box.add_drive('A', "removable capacity=4000000");
    answers_ = std::string(16, '\n');  // any key, at each diskette request
  }
  build_packages();
  write_tool_wrappers();
  if (refix) {
    // install_args() reads package_, so it is 1 for the preparing install and 2 again for the runs
    // that follow.
    package_ = 1;
    RunResult first = run();
    EXPECT_NE(first.out.find("Fix successfully applied.\n"), std::string::npos) << first.out;
    package_ = 2;
  }
  save_template();
}

// Both packages name the ga files as their base: package 2 describes X.DLL as going from 6000
// bytes to 5900, although the target then holds the 6100 bytes of package 1.
void FaultStage::build_packages() {
  std::string src = box.root() + "/src";
  write_host_file(src + "/ga/X.DLL", level_bytes(1, 6000, "ga"));
  write_host_file(src + "/ga/Y.DLL", level_bytes(2, 3000, "ga"));
  write_host_file(src + "/ga/W.DLL", level_bytes(3, 4000, "ga"));
  write_host_file(src + "/v1/X.DLL", level_bytes(1, 6100, "level-1"));
  write_host_file(src + "/v1/Y.DLL", level_bytes(2, 3500, "level-1"));
  write_host_file(src + "/v2/X.DLL", level_bytes(1, 5900, "level-two"));
  write_host_file(src + "/v2/Y.DLL", level_bytes(2, 3300, "level-two"));
  write_host_file(src + "/v2/W.DLL", level_bytes(3, 4200, "level-two"));
  // The attributes of Y.DLL differ per level, so new bytes left with old attributes show up in
  // state_differences().
  set_xattr(src + "/v1/Y.DLL", "user.qrb.type", "dll 1");
  set_xattr(src + "/v2/Y.DLL", "user.qrb.type", "dll 2");
  write_host_file(src + "/pak1.txt",
                  "package 1201\n"
                  "module X.DLL dir=\\QRB\\DLL base=ga/X.DLL new=v1/X.DLL patch=X.PAT\n"
                  "module Y.DLL dir=\\QRB\\DLL base=ga/Y.DLL new=v1/Y.DLL replace\n");
  write_host_file(src + "/pak2.txt",
                  "package 1202\n"
                  "module X.DLL dir=\\QRB\\DLL base=ga/X.DLL new=v2/X.DLL patch=X.PAT\n"
                  "module Y.DLL dir=\\QRB\\DLL base=ga/Y.DLL new=v2/Y.DLL replace\n"
                  "module W.DLL dir=\\QRB\\DLL base=ga/W.DLL new=v2/W.DLL patch=W.PAT\n");
  for (int pak : {1, 2}) {
    std::string n = std::to_string(pak);
    RunResult built = box.run_program(
        "qrbpack", {src + "/pak" + n + ".txt", box.host_path('B', "PAK" + n)});
    EXPECT_EQ(built.status, 0) << built.out << built.err;
  }
}

std::string FaultStage::strace_path() const {
  std::string strace = strace_binary();
  if (strace.empty()) ADD_FAILURE() << "strace is not installed (scripts/install-deps.sh installs it)";
  return strace;
}

void FaultStage::write_tool_wrappers() {
  std::string bin = QRB_BIN_DIR;
  write_host_program(box.host_path('C', "QRB/ATRKIT.EXE"),
                   tool_wrapper(bin + "/atrkit", strace_path()));
  for (const char* pak : {"PAK1", "PAK2"})
    write_host_program(box.host_path('B', std::string(pak) + "/PATCH.EXE"),
                     tool_wrapper(bin + "/qrbpatch", strace_path()));
}

void FaultStage::save_template() {
  for (char letter : {'C', archive_letter()})
    copy_tree(box.host_path(letter), box.root() + "/template/" + letter);
}

void FaultStage::reset() {
  for (char letter : {'C', archive_letter()}) {
    std::string dir = box.host_path(letter);
    // The directory is removed whole, since copy_tree() would leave extra files in place and
    // copy_file throws on existing ones. Its own attributes come back with the copy.
    fs::remove_all(dir);
    copy_tree(box.root() + "/template/" + letter, dir);
  }
  clear_fault_env();
}

std::string FaultStage::fix_path() const { return "B:\\PAK" + std::to_string(package_); }

std::vector<std::string> FaultStage::install_args() const {
  return {fix_path(), "C:", std::string(1, archive_letter()) + ":"};
}

// An empty value makes Sandbox::child_environment() drop the variable, even one inherited from the
// test's own environment. ASAN_OPTIONS goes back to the test process's value, or is dropped when
// it has none.
void FaultStage::clear_fault_env() {
  for (const std::string& name : fault_variables()) box.set_env(name, "");
  const char* options = std::getenv("ASAN_OPTIONS");
  box.set_env("ASAN_OPTIONS", options != nullptr ? options : "");
}

bool FaultStage::record_reference() {
  reset();
  std::string traces = box.root() + "/traces";
  // Old traces must go: a leftover count would start the tool numbers above 1, and the loop below,
  // which begins at tool.1, would read stale logs.
  fs::remove_all(traces);
  fs::create_directories(traces);
  box.set_env("QRB_FAULT_COUNTER", traces + "/count");
  box.set_env("QRB_FAULT_TRACE", traces + "/tool");
  box.set_env("ASAN_OPTIONS", asan_options_under_strace());
  // Without -f strace follows only the installer; the tools leave their own logs through the
  // scripts. -y adds the paths from which parse_trace() tells the drive.
  std::vector<std::string> args = {"-o", traces + "/installer", "-qq", "-y",
                                   "-e", std::string("trace=") + changing_calls,
                                   "--", std::string(QRB_BIN_DIR) + "/qrbfix"};
  for (const std::string& arg : install_args()) args.push_back(arg);
  RunResult result = box.run_program(strace_path(), args, answers_);
  clear_fault_env();
  if (result.out.find("Fix successfully applied.\n") == std::string::npos) {
    ADD_FAILURE() << "the run without faults did not succeed:\n" << result.out << result.err;
    return false;
  }
  reference_ = state();
  sites_ = parse_trace(read_host_file(traces + "/installer"), 0, box.root(), '?');
  spawn_positions_.clear();
  // The n-th process start is taken as the n-th tool run: only_the_installer_reaches() pairs the
  // two lists by index.
  for (const CallSite& site : sites_)
    if (site.syscall == "clone" || site.syscall == "clone3" || site.syscall == "vfork" ||
        site.syscall == "fork")
      spawn_positions_.push_back(site.position);
  tool_counts_.clear();
  // The logs are numbered from 1 without gaps, so the first missing one ends the loop.
  for (int run = 1; host_exists(traces + "/tool." + std::to_string(run)); ++run) {
    tool_counts_.emplace_back();
    std::vector<CallSite> tool =
        parse_trace(read_host_file(traces + "/tool." + std::to_string(run)), run, box.root(),
                    'C', &tool_counts_.back());
    sites_.insert(sites_.end(), tool.begin(), tool.end());
  }
  return true;
}

// strace counts a call per process, and with -f the tools are followed too:
// a tool that makes the call as often before the installer does would meet
// the fault instead. Where no tool started before the site can, following
// them changes nothing, and --seccomp-bpf then stops the installer only at
// the calls traced, which makes the run much cheaper. (strace delivers no
// injected signal in that mode, so a crash is always struck without it.)
bool FaultStage::only_the_installer_reaches(const CallSite& site) const {
  for (std::size_t run = 0; run < spawn_positions_.size() && run < tool_counts_.size(); ++run) {
    if (spawn_positions_[run] >= site.position) break;
    auto it = tool_counts_[run].find(site.syscall);
    // For the installer's third fsync, an earlier tool with four fsync calls would meet the fault
    // itself (4 >= 3), while one with two would not.
    if (it != tool_counts_[run].end() && it->second >= site.ordinal) return false;
  }
  // More starts than tool logs means that the pairing by index cannot be relied on, so the answer
  // is no.
  return spawn_positions_.size() <= tool_counts_.size();
}

// This runs on the drives as they are, so reset() has to come before each strike. The sanitizer
// options for traced runs hold until clear_fault_env(), which both branches call before returning.
RunResult FaultStage::run_with_fault(const CallSite& site, const std::string& action) {
  box.set_env("ASAN_OPTIONS", asan_options_under_strace());
  if (site.process > 0) {
    box.set_env("QRB_FAULT_COUNTER", box.root() + "/tool-runs");
    // The scripts count from this file, so it must be absent for the first tool run to be number 1
    // and match site.process.
    unlink((box.root() + "/tool-runs").c_str());
    box.set_env("QRB_FAULT_RUN", std::to_string(site.process));
    box.set_env("QRB_FAULT_CALL", site.syscall);
    box.set_env("QRB_FAULT_WHEN", std::to_string(site.ordinal));
    box.set_env("QRB_FAULT_ACTION", action);
    RunResult result = box.run(install_args(), answers_);
    clear_fault_env();
    return result;
  }
  // The third fsync with error=ENOSPC becomes inject=fsync:error=ENOSPC:when=3. strace counts each
  // call name apart, as parse_trace() does, so the ordinal is used as it is.
  std::vector<std::string> args = {
      "-o", "/dev/null", "-qq", "-e", "trace=" + site.syscall,
      "-e", "inject=" + site.syscall + ":" + action + ":when=" + std::to_string(site.ordinal)};
  if (action.rfind("error=", 0) == 0 && only_the_installer_reaches(site))
    args.insert(args.begin(), {"-f", "--seccomp-bpf"});
  args.push_back("--");
  args.push_back(std::string(QRB_BIN_DIR) + "/qrbfix");
  for (const std::string& arg : install_args()) args.push_back(arg);
  RunResult result = box.run_program(strace_path(), args, answers_);
  clear_fault_env();
  return result;
}

RunResult FaultStage::run() { return box.run(install_args(), answers_); }

TreeSnapshot FaultStage::state() const {
  TreeSnapshot out;
  // Keys start with the drive, as in "C:QRB/DLL/X.DLL", so the prefix test drops the whole package
  // drive.
  for (auto& [path, file] : box.snapshot_all())
    if (path.rfind("B:", 0) != 0) out[path] = file;
  return out;
}

}  // namespace qrb_e2e
