#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "pack/pack_description.h"

// Building a fix package directory from a description: module.log (through
// the text-mode convention), a patch file per patched module, the whole new
// module (with its user.* attributes) per replaced module, PATCH.EXE,
// MODULE.SHA with both levels of every module (common/module_digests.h), and
// README.1ST for the user.
//
// README.1ST is what the installer sends a user to who typed a wrong command
// line or met a file in use. It is plain text with CR LF line ends, as the
// text files of a QRB diskette are, and it is in no manifest: the installer
// never reads it.
//
// archive_bytes is the sum of the base sizes, each rounded up to a whole
// 512-byte unit: the archive copies of first fixes are base-level modules,
// a backup of a module fixed before is taken to be about as large, and a
// file occupies whole units on the disk.
namespace qrb::tools {

constexpr std::uint32_t archive_unit_bytes = 512;
constexpr const char* manifest_name = "module.log";
constexpr const char* patch_tool_name = "PATCH.EXE";
constexpr std::string_view readme_name = "README.1ST";

// The text of README.1ST before its line ends are made CR LF: the package
// number, each module with its directory and how it is delivered, the
// installer's command line and the commands that check a package first.
std::string readme_text(const PackDescription& desc);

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
// the qrbpatch executable copied as PATCH.EXE. Reports each file on `log`;
// with `show_progress`, a progress line on standard error while a patch is
// made (common/progress_line.h).
bool build_package(const PackDescription& desc, const std::string& out_dir,
                   const std::string& patch_tool, std::ostream& log, std::string* error,
                   bool show_progress = false);

}  // namespace qrb::tools
