/*
 * Reads and replaces the user.* attributes of a file through its descriptor. list_names and
 * read_value both ask the kernel for a size, then fetch into a buffer of that size; the public
 * functions filter the names by prefix before they touch a value. Reading returns a list sorted by
 * name, and setting removes what is not wanted before it writes the rest.
 */
#include "host/xattrs.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "codec/result_codes.h"
#include "host/host_files.h"

namespace qrb::tools {
namespace {

constexpr std::string_view user_prefix = "user.";

bool is_user_name(std::string_view name) { return name.substr(0, user_prefix.size()) == user_prefix; }

// The names list can grow between the size query and the read when another
// process adds an attribute, so the read is retried on ERANGE.
HostStatus list_names(int fd, std::vector<std::string>* names) {
  for (;;) {
    ssize_t size = flistxattr(fd, nullptr, 0);
    // No support for attributes counts as an empty list, not a failure. set_user_xattrs therefore
    // succeeds there with an empty list, and fails at fsetxattr with any other.
    if (size < 0 && (errno == ENOTSUP || errno == ENOSYS)) return HostStatus();
    if (size < 0) return HostStatus::from_errno(errno, HostOp::read, "cannot list attributes");
    std::string buffer(static_cast<std::size_t>(size), '\0');
    // A zero size must skip the second call, because a zero-length buffer would make it another
    // size query and its result would not be a count of bytes read.
    ssize_t got = size == 0 ? 0 : flistxattr(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return HostStatus::from_errno(errno, HostOp::read, "cannot list attributes");
    buffer.resize(static_cast<std::size_t>(got));
    for (std::size_t at = 0; at < buffer.size();) {
      // Each name ends in a zero byte: in "user.a" followed by "user.b" the first end is at 6 and
      // the next name starts at 7.
      std::size_t end = buffer.find('\0', at);
      if (end == std::string::npos) end = buffer.size();
      names->push_back(buffer.substr(at, end - at));
      at = end + 1;
    }
    return HostStatus();
  }
}

HostStatus read_value(int fd, const std::string& name, std::string* value) {
  for (;;) {
    ssize_t size = fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0) return HostStatus::from_errno(errno, HostOp::read, "cannot read attribute " + name);
    value->assign(static_cast<std::size_t>(size), '\0');
    ssize_t got = size == 0 ? 0 : fgetxattr(fd, name.c_str(), value->data(), value->size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return HostStatus::from_errno(errno, HostOp::read, "cannot read attribute " + name);
    // The value may have shrunk since the size query; cutting it to the bytes received drops the
    // zero padding.
    value->resize(static_cast<std::size_t>(got));
    return HostStatus();
  }
}

}  // namespace

HostStatus read_user_xattrs(int fd, XattrList* attrs) {
  attrs->clear();
  std::vector<std::string> names;
  if (HostStatus listed = list_names(fd, &names); !listed.ok()) return listed;
  // The kernel promises no order of names, so sorting makes the result the same for equal sets of
  // attributes.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (!is_user_name(name)) continue;
    Xattr attr{name, {}};
    if (HostStatus read = read_value(fd, name, &attr.value); !read.ok()) return read;
    attrs->push_back(std::move(attr));
  }
  return HostStatus();
}

HostStatus read_user_xattrs_of(const std::string& path, XattrList* attrs) {
  qrb::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return open_failed(path, errno);
  return read_user_xattrs(fd.get(), attrs);
}

HostStatus set_user_xattrs(int fd, const XattrList& attrs) {
  std::vector<std::string> present;
  if (HostStatus listed = list_names(fd, &present); !listed.ok()) return listed;
  for (const std::string& name : present) {
    if (!is_user_name(name)) continue;
    bool kept = std::any_of(attrs.begin(), attrs.end(), [&](const Xattr& a) { return a.name == name; });
    // ENODATA means the attribute has gone since the listing, which is the state wanted.
    if (!kept && fremovexattr(fd, name.c_str()) != 0 && errno != ENODATA)
      return HostStatus::from_errno(errno, HostOp::xattr, "cannot remove attribute " + name);
  }
  for (const Xattr& attr : attrs) {
    // Names are checked as the loop reaches them, after the removals; a failure here or below
    // leaves the changes already made in place.
    if (!is_user_name(attr.name))
      return HostStatus::failure(rc_invalid_parameter, "not a user attribute: " + attr.name);
    if (fsetxattr(fd, attr.name.c_str(), attr.value.data(), attr.value.size(), 0) != 0)
      return HostStatus::from_errno(errno, HostOp::xattr, "cannot set attribute " + attr.name);
  }
  return HostStatus();
}

}  // namespace qrb::tools
