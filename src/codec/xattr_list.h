#pragma once

#include <string>
#include <vector>

// The extended attributes of a QRB file as a list of names and values: the
// form in which the host layer reads and sets them and the hold file keeps
// them.
namespace qrb::tools {

struct Xattr {
  std::string name;  // with its "user." prefix
  std::string value;
};
using XattrList = std::vector<Xattr>;  // sorted by name

}  // namespace qrb::tools
