#include "host/xattrs.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/host_files.h"

namespace qrb::tools {
namespace {

constexpr std::string_view user_prefix = "user.";

bool is_user_name(std::string_view name) { return name.substr(0, user_prefix.size()) == user_prefix; }

// The names list can grow between the size query and the read when another
// process adds an attribute, so the read is retried on ERANGE.
bool list_names(int fd, std::vector<std::string>* names, std::string* error) {
  for (;;) {
    ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0 && (errno == ENOTSUP || errno == ENOSYS)) return true;
    if (size < 0) return *error = "cannot list attributes: " + error_text(errno), false;
    std::string buffer(static_cast<std::size_t>(size), '\0');
    ssize_t got = size == 0 ? 0 : flistxattr(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return *error = "cannot list attributes: " + error_text(errno), false;
    buffer.resize(static_cast<std::size_t>(got));
    for (std::size_t at = 0; at < buffer.size();) {
      std::size_t end = buffer.find('\0', at);
      if (end == std::string::npos) end = buffer.size();
      names->push_back(buffer.substr(at, end - at));
      at = end + 1;
    }
    return true;
  }
}

bool read_value(int fd, const std::string& name, std::string* value, std::string* error) {
  for (;;) {
    ssize_t size = fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0) return *error = "cannot read attribute " + name + ": " + error_text(errno), false;
    value->assign(static_cast<std::size_t>(size), '\0');
    ssize_t got = size == 0 ? 0 : fgetxattr(fd, name.c_str(), value->data(), value->size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return *error = "cannot read attribute " + name + ": " + error_text(errno), false;
    value->resize(static_cast<std::size_t>(got));
    return true;
  }
}

}  // namespace

bool read_user_xattrs(int fd, XattrList* attrs, std::string* error) {
  attrs->clear();
  std::vector<std::string> names;
  if (!list_names(fd, &names, error)) return false;
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (!is_user_name(name)) continue;
    Xattr attr{name, {}};
    if (!read_value(fd, name, &attr.value, error)) return false;
    attrs->push_back(std::move(attr));
  }
  return true;
}

bool read_user_xattrs_of(const std::string& path, XattrList* attrs, std::string* error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return *error = "cannot open: " + error_text(errno), false;
  bool ok = read_user_xattrs(fd, attrs, error);
  close(fd);
  return ok;
}

bool set_user_xattrs(int fd, const XattrList& attrs, std::string* error) {
  std::vector<std::string> present;
  if (!list_names(fd, &present, error)) return false;
  for (const std::string& name : present) {
    if (!is_user_name(name)) continue;
    bool kept = std::any_of(attrs.begin(), attrs.end(), [&](const Xattr& a) { return a.name == name; });
    if (!kept && fremovexattr(fd, name.c_str()) != 0 && errno != ENODATA)
      return *error = "cannot remove attribute " + name + ": " + error_text(errno), false;
  }
  for (const Xattr& attr : attrs) {
    if (!is_user_name(attr.name))
      return *error = "not a user attribute: " + attr.name, false;
    if (fsetxattr(fd, attr.name.c_str(), attr.value.data(), attr.value.size(), 0) != 0)
      return *error = "cannot set attribute " + attr.name + ": " + error_text(errno), false;
  }
  return true;
}

}  // namespace qrb::tools
