#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "codec/module_traits.h"

// The system's services by role. Everything above this interface speaks the
// system's terms: drive numbers (A = 1), paths such as C:\QRB\DLL\X.DLL that
// are resolved against the current drive and each drive's current directory,
// and result codes (result_codes.h, 0 for success). Services never print and
// never end the program; values come out through pointer parameters, which
// hold nothing meaningful when the result is not 0. The code is all a
// service tells: the system's callers test it and word their own messages.
// The host's implementation takes it from the one errno table of
// host_status.h, through which the tools' helpers give their HostStatus,
// so a fault reads as the same code through either.
namespace qrb {

// An open file, read or written as the bytes stored on disk. Text-mode
// translation lives above it, in text_stream.h.
class File {
 public:
  virtual ~File() = default;
  // Reads up to `n` bytes. *got is the count, 0 at the end of the file.
  virtual int read(void* buf, std::size_t n, std::size_t* got) = 0;
  // Writes all `n` bytes or returns the failure (112 when the disk is full).
  virtual int write(const void* buf, std::size_t n) = 0;
  // Bytes stored in the file.
  virtual int size(std::uint64_t* bytes) = 0;
  // Only for a file from open_replace: flushes the new content to disk and
  // puts it in place of the target in one step. A file destroyed without a
  // successful commit leaves the target exactly as it was.
  virtual int commit() = 0;
};

// A lock, held for as long as the object lives and never longer than the
// process that took it.
class Lock {
 public:
  virtual ~Lock() = default;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // The current drive. 15 for a drive that does not exist, 21 when its
  // medium is missing.
  virtual int set_default_drive(int drive) = 0;
  // Makes `path` the current directory of the drive it names (of the current
  // drive without one). 3 when it or a directory on the way does not exist.
  virtual int set_current_directory(const std::string& path) = 0;
  virtual int create_directory(const std::string& path) = 0;
  // Takes the exclusive lock of the directory `path` that one installer run
  // holds on its target's \QRB\INSTALL: 0 with *lock holding it until it is
  // destroyed, 33 when another process holds it, the open's result code when
  // the directory cannot be opened. It locks no file in the directory and
  // makes no file. The programs that run_command starts share it, so it is
  // held until the last of them has ended too.
  virtual int lock_install_directory(const std::string& path, std::unique_ptr<Lock>* lock) = 0;

  // Opens an existing file for reading with all sharing denied and closes it
  // again: 0 when the file exists and no other process holds it open, 32 when
  // one does, 2 or 3 when it is not there, 21 when the drive is not ready.
  virtual int open_test(const std::string& path) = 0;
  // Opens an existing file for reading.
  virtual int open_read(const std::string& path, std::unique_ptr<File>* file) = 0;
  // Opens a new, empty content for `path` that replaces the file (or creates
  // it) only when committed; see File::commit.
  virtual int open_replace(const std::string& path, std::unique_ptr<File>* file) = 0;
  // Copies the content and every extended attribute of `from` over `to`,
  // replacing an existing target in one step. Fails, leaving the target as it
  // was, when an attribute cannot be set on the target.
  virtual int copy_file(const std::string& from, const std::string& to) = 0;
  virtual int delete_file(const std::string& path) = 0;
  // Whether the directory of `path` holds an entry of that name, whatever it
  // is: a symbolic link that leads nowhere, or off the drive, is an entry.
  // 0 with *named set; 3 when a directory on the way does not exist.
  virtual int has_entry(const std::string& path, bool* named) = 0;
  // Whether `a` and `b` reach one file or directory on the host, under
  // another spelling, through a symbolic link or as another hard link.
  // 0 with *same set; otherwise the result code of the first path that
  // cannot be reached (2 or 3 when it does not exist).
  virtual int same_entry(const std::string& a, const std::string& b, bool* same) = 0;

  // Opens the drive `letter` (as passed, no case change) as a device and asks
  // whether its medium is removable. *opened is false, and nothing else is
  // set, when the drive cannot be opened. Otherwise the result is that of the
  // device query and *fixed is 0 for a removable medium, 1 for a fixed disk.
  virtual int query_drive_kind(char letter, bool* opened, int* fixed) = 0;
  // Free bytes on the drive, not limited to 32 bits.
  virtual int free_space(int drive, std::uint64_t* bytes) = 0;
  // The volume label record: a length byte, then up to 11 characters and
  // their terminating NUL.
  virtual int set_volume_label(int drive, const unsigned char (&record)[13]) = 0;
  // The label stored with the drive's medium, as set; empty when it has
  // none. 15 for a drive that does not exist, 21 when its medium is missing.
  virtual int read_volume_label(int drive, std::string* label) = 0;

  // Runs a command line through the command interpreter and waits for it.
  // Returns the command's exit status; nonzero when the program cannot be
  // found or started, or ends by a signal.
  virtual int run_command(const std::string& line) = 0;

  // The console. Output is flushed before every read and every command.
  virtual void write_console(std::string_view text) = 0;
  virtual void flush_console() = 0;
  // One input byte (0 to 255), or -1 at the end of input.
  virtual int read_char() = 0;
  // One line without its newline; false at the end of input with nothing read.
  virtual bool read_line(std::string* line) = 0;
  virtual void discard_pending_input() = 0;

  // For whoever looks into a fault on the host, never for the system's own
  // messages: the host's name of the file or directory `path`, "" when its
  // drive cannot be used or a directory on the way is missing; and a line
  // (without its newline) on the hint stream, standard error, after the
  // program's name. A platform that is no host has neither.
  virtual std::string host_name(const std::string& path) {
    (void)path;
    return "";
  }
  virtual void write_hint(std::string_view line) { (void)line; }

  // Appends `bytes` to the file at `path`, made when it is not there, and
  // flushes them to disk: a crash loses no byte that this reported written,
  // and may leave a last piece cut short. 1 on a platform without it.
  virtual int append_file(const std::string& path, std::string_view bytes) {
    (void)path;
    (void)bytes;
    return 1;
  }

  // What the host keeps of an existing file beyond its content: its mode
  // bits (07777) and its extended attributes, read without changing it.
  // 1 on a platform that has neither.
  virtual int file_traits(const std::string& path, std::uint32_t* mode,
                          AttributeList* attributes) {
    (void)path;
    (void)mode;
    (void)attributes;
    return 1;
  }
};

// The platform in use: the host's, unless a test installed another.
Platform& platform();
// Installs `p` (not owned) in place of the host's; nullptr goes back to it.
void set_platform(Platform* p);

}  // namespace qrb
