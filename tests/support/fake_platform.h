#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/platform.h"
#include "services/ending.h"

// A platform in memory that behaves as the host's does where the layers
// above can tell: drives with media that can be swapped, QRB paths resolved
// against the current drive and each drive's current directory with letter
// case folded (an exact spelling wins), files with extended attributes,
// diskettes of a capacity, volume labels, the install lock, and the console.
// Tests inject result codes and give the programs that run_command starts an
// effect. The contract tests (tests/unit/contract) hold it to the real
// platform's results.
namespace qrb::support {

struct FakeFile {
  std::string content;
  std::map<std::string, std::string> attrs;  // with their "user." prefix
};

// What a drive holds: files and directories by their path below its root,
// '/'-separated, spelled as stored ("QRB/DLL/A.DLL"; the root is "").
struct FakeMedium {
  std::map<std::string, FakeFile> files;
  std::set<std::string> dirs;
  std::string label;
};

// The calls whose result a test may set for one path.
enum class FakeOp { open_test, open_read, open_replace, commit, copy_to, delete_file, create_directory };

class FakePlatform : public Platform {
 public:
  // Installs itself as the platform in use, and the host's again when it goes.
  FakePlatform();
  ~FakePlatform() override;
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  // A drive with an empty medium in it. `capacity` 0: a fixed disk's room
  // (free_bytes); otherwise a diskette of that many bytes, whose free space
  // is what its files, in whole 512-byte units, leave. As on the host, a
  // write is not measured against it: a full disk is a result to inject.
  void add_drive(char letter, bool removable, std::uint64_t capacity = 0);
  // The medium in the drive; nullptr when there is none.
  std::shared_ptr<FakeMedium> medium(char letter) const;
  // Puts another medium in the drive; nullptr leaves it empty.
  void insert(char letter, std::shared_ptr<FakeMedium> medium);

  // Host-side access to a drive's medium, paths as in FakeMedium. put makes
  // the directories on the way.
  void put(char letter, const std::string& path, const std::string& content,
           const std::map<std::string, std::string>& attrs = {});
  void make_dir(char letter, const std::string& path);
  const FakeFile* file(char letter, const std::string& path) const;

  // From now on `op` on the QRB path `path` (resolved as the platform
  // resolves it, letter case folded) returns `rc`, without effect.
  void inject(FakeOp op, const std::string& path, int rc);
  // Another process holds the file open: open_test says so.
  void hold_open(const std::string& path);

  std::uint64_t free_bytes = std::uint64_t{1} << 30;  // room on a drive without capacity
  int drive_query_result = 0;                         // of query_drive_kind on an existing drive

  // Every command line run_command got, and its effect: the exit status
  // comes from on_command (0 without one).
  std::vector<std::string> commands;
  std::function<int(const std::string& line)> on_command;

  // The console: what was written, and the answers to read, as from a pipe.
  // on_read runs before every read, so that a test can change a diskette
  // when the installer waits for a key.
  std::string output;
  std::string input;
  std::function<void()> on_read;

  int set_default_drive(int drive) override;
  int set_current_directory(const std::string& path) override;
  int create_directory(const std::string& path) override;
  int lock_install_directory(const std::string& path, std::unique_ptr<Lock>* lock) override;
  int open_test(const std::string& path) override;
  int open_read(const std::string& path, std::unique_ptr<File>* file) override;
  int open_replace(const std::string& path, std::unique_ptr<File>* file) override;
  int copy_file(const std::string& from, const std::string& to) override;
  int delete_file(const std::string& path) override;
  int has_entry(const std::string& path, bool* named) override;
  int same_entry(const std::string& a, const std::string& b, bool* same) override;
  int query_drive_kind(char letter, bool* opened, int* fixed) override;
  int free_space(int drive, std::uint64_t* bytes) override;
  int set_volume_label(int drive, const unsigned char (&record)[13]) override;
  int read_volume_label(int drive, std::string* label) override;
  int run_command(const std::string& line) override;
  void write_console(std::string_view text) override;
  void flush_console() override;
  int read_char() override;
  bool read_line(std::string* line) override;
  void discard_pending_input() override;

  struct Drive {
    bool removable = false;
    std::uint64_t capacity = 0;
    std::shared_ptr<FakeMedium> medium;
    std::vector<std::string> cwd;  // the current directory's names
  };
  // A QRB path resolved on a drive.
  struct Place {
    int drive = 0;
    std::vector<std::string> names;  // stored spellings; the last one as given when missing
    bool exists = false;
    bool is_dir = false;
    std::string key() const;  // as in FakeMedium
    std::string parent_key() const;
  };
  // 0 with *place, or the result code a host call would give.
  int resolve(const std::string& path, Place* place) const;
  int commit_file(const Place& place, const std::string& content);

 private:
  int injected(FakeOp op, const Place& place) const;
  std::uint64_t room_on(int drive, const std::string& replaced_key) const;

  std::map<int, Drive> drives_;
  int current_drive_ = 3;
  std::map<std::pair<FakeOp, std::string>, int> injected_;
  std::set<std::string> held_open_;
  std::set<std::string> locked_;
  std::size_t input_pos_ = 0;
  bool last_was_newline_ = true;
  friend class FakeLock;
};

// How a step that may end the run came out, run in-process the way the
// entry runs it: when it returns an ending, its lines are printed after
// what the step printed itself.
struct StepEnd {
  bool ended = false;  // the step returned an ending
  std::string output;  // the console transcript, the ending's lines last
  std::string ending;  // the ending's lines alone
};
StepEnd run_until_end(FakePlatform* fake, const std::function<qrb::Ending()>& step);

}  // namespace qrb::support
