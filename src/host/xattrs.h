#pragma once

#include <string>

#include "codec/xattr_list.h"
#include "host/host_status.h"

// The extended attributes of a QRB file are the host's user.* attributes.
// Other namespaces (security.*, system.*, trusted.*) belong to the host and
// are never read or written here.
namespace qrb::tools {

// Reads the user.* attributes of an open file. A file system without
// extended attributes reads as a file without any.
HostStatus read_user_xattrs(int fd, XattrList* attrs);
HostStatus read_user_xattrs_of(const std::string& path, XattrList* attrs);

// Makes `attrs` the file's user.* attributes exactly: each is set and every
// other user.* attribute is removed. Fails when one cannot be set, for
// example on a file system without extended attributes.
HostStatus set_user_xattrs(int fd, const XattrList& attrs);

}  // namespace qrb::tools
