#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/level_digest.h"

// What the installer left on each module a package changed besides its
// content: the host's mode bits and the module's extended attributes, kept
// as a digest in \QRB\INSTALL\PAK<pak_num>.ATR, a file of the installer's
// own, so that a later check can tell a changed attribute or mode from the
// state the install left. A text file, one module a line:
//
//   qrb-module-traits 1
//   package 1234
//   0644 <64 hexadecimal digits> 2 \QRB\DLL\X.DLL
//
// the mode in octal, the attributes' SHA-256 (over each name and value, each
// after its length in decimal and a colon, in name order) in hexadecimal,
// their count, and the module's path on the target. A digest that cannot be
// forged keeps a changed attribute from passing for the one installed.
namespace qrb {

// Names with their "user." prefix and values, sorted by name.
using AttributeList = std::vector<std::pair<std::string, std::string>>;

struct ModuleTraits {
  std::string path;  // "\QRB\DLL\X.DLL"
  std::uint32_t mode = 0;
  LevelDigest attributes_digest{};
  std::uint32_t attribute_count = 0;
};

LevelDigest digest_of_attributes(const AttributeList& attributes);

// "PAK1234.ATR".
std::string module_traits_name(std::int32_t pak_num);

std::string encode_module_traits(std::int32_t pak_num, const std::vector<ModuleTraits>& modules);
// False when the text is not of this form.
bool decode_module_traits(std::string_view text, std::int32_t* pak_num,
                          std::vector<ModuleTraits>* modules);

}  // namespace qrb
