#pragma once

#include "services/ending.h"

#include <cstdint>
#include <string>

// The digest file MODULE.SHA that a package may bring beside its manifest
// (its format is in doc/tools.md) is kept on the target as
// \QRB\INSTALL\PAK<pak_num>.SHA, byte for byte, so that the modules that
// the log says this package fixed can be checked against it later. It is
// read and judged before anything changes, and what was read then is put in
// place durably after the last module and before the log names the package,
// so that no package stands in the log whose digests were lost or are not
// its own.
namespace qrb {

struct Installation;

// "PAK1234.SHA".
std::string digest_copy_name(std::int32_t pak_num);

// The package's MODULE.SHA: fix_path + "\MODULE.SHA".
std::string package_digests_path(const std::string& fix_path);

// Reads the package's MODULE.SHA, when it has one, at most a digest file's
// size of it, and judges it against the manifest of `tables`. Returns why
// it cannot be used, as a phrase for "The digest file ... cannot be used:
// %s": unreadable, larger than a digest file, not a digest file, of another
// package, or giving a module another new-level size than the manifest.
// Returns "" for a usable file or none; a usable one is kept, as read, in
// tables->package_digests for keep_package_digests.
std::string load_package_digests(const std::string& fix_path, Installation* tables);

// Writes the digest file that load_package_digests kept in `tables` to the target's
// \QRB\INSTALL; a package without one leaves nothing. A copy that cannot
// be written ends the run, with its message, before the log is updated.
Ending keep_package_digests(const std::string& fix_path, const std::string& target_drive,
                            std::int32_t pak_num, const Installation& tables);

// Writes \QRB\INSTALL\PAK<pak_num>.ATR for the modules of the manifest:
// the mode and the attributes that the install left on each
// (codec/module_traits.h), at the same point and as durably as the digest
// copy, and with the same end when it cannot be written. Nothing on a
// platform that cannot tell them.
Ending keep_module_traits(const std::string& target_drive, std::int32_t pak_num,
                          const Installation& tables);

}  // namespace qrb
