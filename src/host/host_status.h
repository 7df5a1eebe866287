#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "codec/result_codes.h"

// How a host call of this layer ended, in one form for the installer and
// the tools alike: the system's result code, rc_ok for success, and for a
// failure a reason for the person reading, without the name of the file,
// which the caller puts before it ("X.DLL: cannot open: Permission
// denied"). A helper that does one thing (make a directory, remove a file)
// gives the host's words alone and its caller names the action; one of
// several steps says which of them failed ("cannot open: ...", "not a
// regular file").
//
// The platform interface returns the bare result code: a service of the
// system has no more to tell, and its code comes from host_result() below,
// the same mapping that gives these statuses theirs.
namespace qrb {

// What the host call was doing when it failed; the same errno means a
// different result code for, say, a read and a write.
enum class HostOp {
  walk,   // reaching a directory on the way
  file,   // opening, creating or removing the named entry itself
  drive,  // opening a drive's mapped directory
  read,
  write,
  xattr,
  lease,
  lock,
  other,
};

// The one place where host errors become result codes; the table is at its
// definition in host_access.cc.
int host_result(int err, HostOp op);
// The host's words for an errno, as a person reads them after a name: the
// C library's text, except that a full disk and a used-up quota both read
// "disk full".
std::string host_reason(int err);

class [[nodiscard]] HostStatus {
 public:
  // Success.
  HostStatus() = default;

  // A failure with result code `rc` (never rc_ok) and `reason`.
  static HostStatus failure(int rc, std::string reason) { return HostStatus(rc, std::move(reason)); }
  // The failure of a host call with `err` while doing `op`: its result code,
  // and the host's words after `doing` and a colon when `doing` is given
  // ("cannot open: No such file or directory"). Success for err 0.
  static HostStatus from_errno(int err, HostOp op, std::string_view doing = {});

  bool ok() const { return rc_ == rc_ok; }
  int rc() const { return rc_; }
  const std::string& reason() const { return reason_; }

 private:
  HostStatus(int rc, std::string reason) : rc_(rc), reason_(std::move(reason)) {}

  int rc_ = rc_ok;
  std::string reason_;
};

// For a caller whose own steps report a failure as false with a text (the
// tools' functions do): whether `status` is a success, its reason put into
// *error when it is not.
inline bool ok_or_tell(const HostStatus& status, std::string* error) {
  if (!status.ok()) *error = status.reason();
  return status.ok();
}

}  // namespace qrb
