#pragma once

#include <map>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "module_bytes.h"

// A stage for system-call faults: a QRB system on C: and two fix packages
// built by qrbpack on B:, installed by the real installer with the real
// patch tool (B:\PAKn\PATCH.EXE) and attribute tool (C:\QRB\ATRKIT.EXE),
// archiving to a fixed disk D: or to a diskette in A:.
//
//   package 1 (1201), first fixes:  X.DLL patched, Y.DLL replaced
//   package 2 (1202), on top of 1:  X.DLL re-fixed by a patch, Y.DLL
//                                   re-fixed whole, W.DLL a first fix
//
// An uninterrupted run under strace lists every call that changes a file
// (or starts a tool), in the installer and in each tool run; a fault run
// strikes one of them with strace's injection: a SIGKILL of the whole
// process group (a crash of the machine) or an error such as ENOSPC. The
// two tools are small scripts that run the real tools, under strace when a
// run asks for it, so that a fault can strike inside a tool too.
namespace qrb_e2e {

using qrb::support::level_bytes;

// Where a fault strikes: the n-th call of one system call in one process.
struct CallSite {
  int process = 0;       // 0: the installer; k > 0: the k-th tool run
  std::string syscall;   // as strace names it: "renameat", "fsync"
  int ordinal = 0;       // 1 for the process's first call of that name
  char drive = '?';      // whose file the call touches; '?' when none
  int position = 0;      // among all the process's traced calls, from 0
  std::string line;      // the call as traced, shortened, for messages
  std::string describe() const;
};

enum class ArchiveKind { fixed_disk, diskettes };

// The installs that the fault tests strike: each package with each kind of
// archive drive. A sanitized build, where every run is several times
// slower, takes those with a fixed archive disk only, to keep CI short; the
// diskette phases run under the sanitizers in the other end-to-end tests.
struct FaultScenario {
  const char* name;
  ArchiveKind archive;
  bool refix;
};
std::vector<FaultScenario> fault_scenarios();

class FaultStage {
 public:
  // The system ready for package 1, or (`refix`) the system after an
  // uninterrupted install of package 1, ready for package 2.
  FaultStage(ArchiveKind archive, bool refix);

  // Installs once without faults, keeping the end state and every site.
  // False (with the test failed) when that run did not succeed.
  bool record_reference();
  const TreeSnapshot& reference() const { return reference_; }
  const std::vector<CallSite>& sites() const { return sites_; }

  // Puts every drive but the package's back to the start state.
  void reset();
  // One install with `action` ("signal=KILL", "error=ENOSPC") at `site`.
  RunResult run_with_fault(const CallSite& site, const std::string& action);
  // One install without faults, with the same answers.
  RunResult run();
  // Every drive but the package's.
  TreeSnapshot state() const;

  std::string fix_path() const;
  char archive_letter() const { return archive_ == ArchiveKind::fixed_disk ? 'D' : 'A'; }

  Sandbox box;

 private:
  void build_packages();
  void write_tool_wrappers();
  void save_template();
  std::vector<std::string> install_args() const;
  std::string strace_path() const;
  void clear_fault_env();
  bool only_the_installer_reaches(const CallSite& site) const;

  ArchiveKind archive_;
  int package_;
  std::string answers_;
  TreeSnapshot reference_;
  std::vector<CallSite> sites_;
  std::vector<int> spawn_positions_;                     // of the installer's tool runs
  std::vector<std::map<std::string, int>> tool_counts_;  // calls of each tool run
};

// The calls that change what is on a disk or start a program.
extern const char* const changing_calls;

// Parses one strace -y log; `process` numbers the sites. A call that names
// no file by descriptor (a tool's rename of relative names) is taken to be
// on `default_drive`, the drive of the tool's working directory.
// `counts`, when given, receives how often the process made each call.
std::vector<CallSite> parse_trace(const std::string& text, int process,
                                  const std::string& sandbox_root, char default_drive,
                                  std::map<std::string, int>* counts = nullptr);

// What differs between two states, one line per path; "" when equal.
std::string state_differences(const TreeSnapshot& expected, const TreeSnapshot& actual);

// Paths of the state that a crashed writer can leave behind.
std::vector<std::string> temporary_files(const TreeSnapshot& state);

}  // namespace qrb_e2e
