#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "codec/xattr_list.h"

// The hold file of atrkit (TEMPEA.EAS): a copy of the user.* attributes of
// one file, kept while the file is patched. Integers are little-endian.
//
//   offset width  field
//        0     8  magic        "QRBEAHLD"
//        8     4  version      1
//       12     2  name_len     1 to 255
//       14     n  name         the file's name in its directory, as stored
//         4  count        attributes that follow, 1 to 65536
//                 per attribute, in increasing byte order of the names:
//         2    name_len     1 to 255
//         n    name         the full name, "user." included
//         4    value_len    0 to 65536
//         n    value
//        32  sha256       of every byte before it
//
// The name lets a restore refuse a hold file left behind for another file
// of the same directory; the digest makes a torn or altered hold file fail
// as a whole instead of restoring part of it.
//
// Example: X.DLL with user.a = "1":
//   51 52 42 45 41 48 4c 44  01 00 00 00  05 00 "X.DLL"  01 00 00 00
//   06 00 "user.a"  01 00 00 00 "1"  <32 digest bytes>
namespace qrb::tools {

constexpr std::string_view hold_magic = "QRBEAHLD";
constexpr std::uint32_t hold_version = 1;
constexpr std::size_t hold_name_max = 255;
constexpr std::size_t hold_value_max = 65536;
constexpr std::size_t hold_count_max = 65536;

struct HoldFile {
  std::string file_name;
  XattrList attrs;
};

std::string encode_hold_file(const HoldFile& hold);
// Decodes any bytes: false with *error set unless they are a complete,
// unaltered hold file within the limits above.
bool decode_hold_file(std::string_view bytes, HoldFile* hold, std::string* error);

}  // namespace qrb::tools
