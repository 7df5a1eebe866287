#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/drive_table.h"
#include "host/platform.h"

// The platform on the host: drives are host directories named by the drive
// table (drive_table.h), paths are resolved as qrb_path.h says, host errors
// become result codes as doc/platform.md lists. The drive table is read when
// a drive is first needed; a table that is missing or malformed is reported
// in one line on standard output and ends the program with status 0. A drive
// that the table does not name, or whose directory cannot be opened, is only
// a result code to the caller; the administrator gets one line on the hint
// stream (standard error) naming the table, the letter and its line, once
// per drive.
namespace qrb {

class HostConsole;
struct PathState;
struct ResolvedPath;

struct RealPlatformOptions {
  int console_in = 0;
  int console_out = 1;
  // Whether open_test asks the host for a write lease first. Without it, or
  // where the host refuses one, it looks for the locks that this layer holds
  // on every file it has open.
  bool use_leases = true;
  // Whether new contents start as unnamed files where the file system has
  // them. Without, they always take a hidden name, as on file systems that
  // have none.
  bool unnamed_temp_files = true;
  // The table read when QRB_DRIVES is not set.
  const char* fallback_drive_table = default_drive_table;
  int hint_out = 2;
};

class RealPlatform : public Platform {
 public:
  RealPlatform();
  explicit RealPlatform(const RealPlatformOptions& options);
  ~RealPlatform() override;
  RealPlatform(const RealPlatform&) = delete;
  RealPlatform& operator=(const RealPlatform&) = delete;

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
  // The label stored with the drive's medium; empty when it has none.
  int read_volume_label(int drive, std::string* label) override;

  int run_command(const std::string& line) override;

  void write_console(std::string_view text) override;
  void flush_console() override;
  int read_char() override;
  bool read_line(std::string* line) override;
  void discard_pending_input() override;
  std::string host_name(const std::string& path) override;
  void write_hint(std::string_view line) override;
  int append_file(const std::string& path, std::string_view bytes) override;
  int file_traits(const std::string& path, std::uint32_t* mode, AttributeList* attributes) override;

 private:
  const DriveEntry* drive_entry(int drive);
  int open_drive_root(int drive, ResolvedPath* resolved);
  int resolve(const std::string& path, ResolvedPath* resolved);
  int find_program(const std::string& word, std::string* host_path);
  [[noreturn]] void drive_table_failed(const std::string& line);
  void hint_unusable_drive(int drive, const DriveEntry* entry, int err);
  void hint_lock_holder(const std::string& path, int dir_fd);

  RealPlatformOptions options_;
  std::unique_ptr<DriveTable> table_;  // read on first need
  std::uint32_t hinted_drives_ = 0;    // bit N: drive N had its hint
  std::unique_ptr<PathState> paths_;
  std::unique_ptr<HostConsole> console_;
};

// The host platform of this process, made on first use; its console output
// is flushed when the process exits.
RealPlatform& host_platform();
// Sets up the installer's process before the run begins. Every end of the
// installer has status 0, and a reader of its output that went away (the
// installer piped into a pager that was closed) must not end the run between
// two steps, so SIGPIPE is ignored: writes to the console then fail, and
// what they held is dropped, while the run finishes its files.
void prepare_installer_process();
// The volume label of `drive` on the host platform, for tools and tests.
int read_volume_label(int drive, std::string* label);

}  // namespace qrb
