#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "pack/pack_description.h"

// Building a fix package directory from a description: module.log (through
// the text-mode convention), a patch file per patched module, the whole new
// module (with its user.* attributes) per replaced module, PATCH.EXE, and
// MODULE.SHA with both levels of every module (common/module_digests.h).
//
// archive_bytes is the sum of the base sizes, each rounded up to a whole
// 512-byte unit: the archive copies of first fixes are base-level modules,
// a backup of a module fixed before is taken to be about as large, and a
// file occupies whole units on the disk.
namespace qrb::tools {

constexpr std::uint32_t archive_unit_bytes = 512;

// The sizes that the manifest records for one module.
struct ModuleSizes {
  std::uint64_t base_size = 0;
  std::uint64_t new_size = 0;
};

// The manifest's content bytes (before text-mode translation) for `desc`
// with the given sizes, one per module. Refuses, with *error naming the
// description line, what the installer would refuse to install: more than
// 50 modules, a module or patch file name that is empty, not a plain file
// name, used twice (letter case folded) or too long for its field, and
// any other field too long for its width.
bool encode_package_manifest(const PackDescription& desc, const std::vector<ModuleSizes>& sizes,
                             std::string* content, std::string* error);

// Writes the package into `out_dir` (created when missing); `patch_tool` is
// the qrbpatch executable copied as PATCH.EXE. Reports each file on `log`.
bool build_package(const PackDescription& desc, const std::string& out_dir,
                   const std::string& patch_tool, std::ostream& log, std::string* error);

}  // namespace qrb::tools
