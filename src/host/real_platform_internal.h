#pragma once

#include <string>

#include "host/host_status.h"

// Pieces shared by the files of the host platform layer. Nothing above the
// layer includes this header.
namespace qrb {

// Owns one host file descriptor; -1 when empty.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// The two confined opens below give the host's errno, not a HostStatus:
// what it means depends on what the caller was reaching for (a directory on
// the way, the file itself, a drive), which only the caller knows.
//
// Opens `relative` (a host path of '/'-separated names, "." for the root)
// below `root_fd`, so that neither "..", nor an absolute or relative symbolic
// link, reaches outside the root. Returns 0 or the errno.
int open_in_root(int root_fd, const std::string& relative, int flags, unsigned mode,
                 UniqueFd* fd);

// Opens `relative` below `dir_fd` as the host resolves it, except that
// nothing on the way, "..", an absolute name or a symbolic link, may lead
// outside `dir_fd`: that fails with EXDEV. Returns 0 or the errno.
int open_beneath(int dir_fd, const std::string& relative, int flags, unsigned mode, UniqueFd* fd);

// The host path of an open descriptor, read back from the kernel; empty when
// it cannot be told.
std::string host_path_of(int fd);

}  // namespace qrb
