#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codec/sha256_value.h"

// MODULE.SHA, the digest file of a fix package, beside its module.log: for
// every module of the package, patched or replaced whole, the size and
// SHA-256 of its base level and of its new level. A text file of lines that
// end in LF:
//
//   qrb-module-sha 1
//   package 1201
//   20000 9f86d0...(64 hex digits) 20340 60303a...(64 hex digits) X.DLL
//   4096 2c26b4...(64 hex digits) 4100 fcde2b...(64 hex digits) Y.DLL
//
// The first line names the format and its version; the second gives the
// package's pak_num. Each further line is one module: base size, base
// SHA-256, new size, new SHA-256, then the module's name, which is the rest
// of the line (it may hold blanks). Sizes are decimal without leading zeros;
// digests are 64 lower-case hex digits; the fields are separated by one
// blank. A name is 1 to 19 bytes without control bytes, and no two names are
// equal with A-Z folded. Nothing else may follow the last line's LF.
namespace qrb::tools {

constexpr std::string_view module_digests_name = "MODULE.SHA";
constexpr std::string_view module_digests_magic = "qrb-module-sha";
constexpr int module_digests_version = 1;
constexpr std::size_t module_digests_name_max = 19;
constexpr std::size_t module_digests_max_bytes = std::size_t{1} << 20;

struct ModuleDigest {
  std::string module_name;
  std::uint64_t base_size = 0;
  Sha256 base_sha256{};
  std::uint64_t new_size = 0;
  Sha256 new_sha256{};
};

struct ModuleDigests {
  std::int32_t pak_num = 0;
  std::vector<ModuleDigest> modules;
  // The module named `name` with A-Z folded (an exact spelling first);
  // nullptr when the file does not list it.
  const ModuleDigest* find(std::string_view name) const;
};

// The file's text. The names must satisfy the rules above (the package
// builder checks them before).
std::string encode_module_digests(const ModuleDigests& digests);

// Decodes any bytes: false with *error set, naming the line, unless they are
// a complete file of this version within the rules above.
bool decode_module_digests(std::string_view text, ModuleDigests* digests, std::string* error);

// Whether `name` may stand in the file.
bool is_digest_module_name(std::string_view name);

}  // namespace qrb::tools
