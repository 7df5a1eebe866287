#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "e2e/records.h"
#include "host_files.h"
#include "temp_tree.h"

// End-to-end harness: runs the built programs on a scoped temp tree of
// drives and lets a test assert exactly what they printed and left behind.
//
//   Sandbox box;
//   box.add_drive('C', "fixed");
//   box.add_drive('A', "removable capacity=1474560");
//   box.put_file('A', "module.log", manifest_file(m));
//   box.put_file('C', "QRB/DLL/X.DLL", "old", {{"user.qrb.type", "dll"}});
//   RunResult r = box.run({"A:", "C:", "D:"}, "y\n");
//   EXPECT_EQ(r.out, "...");
//
// Relative paths inside a drive use '/' or '\' and are taken literally (no
// case folding). The drive table is written afresh before every run, and
// QRB_DRIVES is set only in the child's environment. Every child is killed
// after its timeout and the test fails: no prompt may wait for ever.
namespace qrb_e2e {

using qrb::support::asan_options_under_strace;
using qrb::support::FileHolder;
using qrb::support::host_exists;
using qrb::support::host_sha256;
using qrb::support::process_alive;
using qrb::support::PtySession;
using qrb::support::read_host_file;
using qrb::support::remove_host_tree;
using qrb::support::RunResult;
using qrb::support::set_volume_label;
using qrb::support::set_xattr;
using qrb::support::shell_quote;
using qrb::support::strace_binary;
using qrb::support::volume_label;
using qrb::support::wait_until_gone;
using qrb::support::write_host_file;
using qrb::support::write_host_program;
using qrb::support::Xattrs;

// A file as the harness sees it: content and user.* attributes.
struct FileState {
  bool is_dir = false;
  std::string content;
  Xattrs xattrs;
  bool operator==(const FileState&) const = default;
};
// Drive-relative path ("QRB/DLL/X.DLL", directories too) to its state.
using TreeSnapshot = std::map<std::string, FileState>;

class Sandbox {
 public:
  Sandbox();   // makes the temp tree; the test fails if it cannot
  ~Sandbox();  // removes it with everything below
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // Host directory of the tree (resolved, without symbolic links).
  const std::string& root() const { return root_; }

  // Maps `letter` to a new empty directory root()/<letter> (emptied when a
  // drive of that letter was added before); `options` is the
  // table's option column ("fixed", "removable capacity=1474560", "").
  // Returns the host directory.
  std::string add_drive(char letter, const std::string& options = "fixed");
  // Maps `letter` to `host_dir` as given (it may be missing: drive not ready).
  void map_drive(char letter, const std::string& host_dir, const std::string& options);
  void set_drive_options(char letter, const std::string& options);
  void remove_drive(char letter);
  // A fixed drive with exactly `free_bytes` free now: capacity is set to
  // the bytes its files occupy (each rounded up to 512) plus `free_bytes`.
  void set_fixed_free_space(char letter, std::uint64_t free_bytes);
  std::uint64_t occupied_bytes(char letter) const;

  // Diskettes. make_swappable turns the drive's mapping into a symbolic link
  // root()/<letter>.slot pointing at the medium directory; insert re-points
  // it at once (safe while a program runs), eject points it nowhere.
  std::string add_medium(const std::string& name);  // host dir of the medium
  void make_swappable(char letter, const std::string& medium);
  void insert(char letter, const std::string& medium);
  void eject(char letter);

  // Host path of a drive-relative path; the drive's mapped directory for "".
  std::string host_path(char letter, std::string_view rel = "") const;
  void put_file(char letter, std::string_view rel, std::string_view bytes,
                const Xattrs& xattrs = {});
  void make_dir(char letter, std::string_view rel);
  // Makes `rel` a symbolic link to `target`, taken as given, with the
  // directories on the way; the test fails when it cannot.
  void link(char letter, std::string_view rel, const std::string& target);
  bool exists(char letter, std::string_view rel) const;
  std::string read_file(char letter, std::string_view rel) const;  // fails the test if absent
  // Follows symbolic links, so read_xattrs(letter, "") is the medium's.
  Xattrs read_xattrs(char letter, std::string_view rel) const;
  // The volume label stored with the medium in the drive ("" when none).
  std::string volume_label(char letter) const;
  // Sets or clears the immutable flag of a file or directory, which makes
  // writes fail even for root: nothing can be created in an immutable
  // directory, nor an immutable file replaced, renamed or deleted. The tree
  // is made mutable again before it is removed.
  void set_immutable(char letter, std::string_view rel, bool on);
  // Every entry below the drive, sorted: files as "a/b", directories as
  // "a/", symbolic links as "a@".
  std::vector<std::string> list_tree(char letter) const;
  TreeSnapshot snapshot(char letter) const;
  // Every drive, keys prefixed "C:"; the key "C:" itself holds the
  // attributes of the drive's root (its volume label).
  TreeSnapshot snapshot_all() const;

  // The drive table text as it will be written (also written by run()).
  std::string drive_table() const;
  std::string table_path() const { return root_ + "/drives.tab"; }
  // Replace the generated table by this text (malformed-table tests).
  void set_drive_table_text(const std::string& text);
  // QRB_DRIVES as given, e.g. a missing file; the table is not written.
  void set_drives_env(const std::string& value);
  // Extra environment for the child (e.g. PATH); empty value removes it.
  void set_env(const std::string& name, const std::string& value);
  std::vector<std::string> child_environment() const;

  // Runs bin/<program> (default: the installer), or `program` itself when it
  // is an absolute path, with stdin from a pipe
  // carrying `stdin_text`, then closed. The working directory is
  // root()/cwd, an empty directory.
  RunResult run(const std::vector<std::string>& args, std::string_view stdin_text = "",
                std::chrono::seconds timeout = std::chrono::seconds(20));
  RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                        std::string_view stdin_text = "",
                        std::chrono::seconds timeout = std::chrono::seconds(20));
  // Starts the installer (or `program`) on a pseudo-terminal.
  std::unique_ptr<PtySession> start_pty(const std::vector<std::string>& args,
                                        const std::string& program = "qrbfix");

 private:
  struct Drive {
    std::string host_dir;
    std::string options;
  };
  void prepare_run();
  qrb::support::TempTree tree_;
  std::string root_;
  std::map<char, Drive> drives_;
  std::string table_text_;
  bool table_text_set_ = false;
  std::string drives_env_;
  bool drives_env_set_ = false;
  std::map<std::string, std::string> env_;
};

// Stand-in for an external tool (PATCH.EXE, ATRKIT.EXE): a /bin/sh script
// that appends each call to `record_file` and then optionally rewrites a
// file and ends with `exit_status`.
struct StandInTool {
  std::string record_file;      // host path; calls are appended
  std::string rewrite_file;     // host path, or relative to the working dir
  int rewrite_arg = 0;          // > 0: rewrite the file named by that argument
  std::string rewrite_content;  // bytes written by either rewrite
  int exit_status = 0;
  std::string extra_shell;      // shell lines run before exiting
};
void write_stand_in_tool(const std::string& host_path, const StandInTool& tool);

struct ToolCall {
  std::string cwd;  // physical working directory
  std::vector<std::string> args;
};
// The calls recorded in `record_file`, in order; none when it is missing.
std::vector<ToolCall> read_tool_calls(const std::string& record_file);

}  // namespace qrb_e2e
