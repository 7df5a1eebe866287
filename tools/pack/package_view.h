#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

// Looking at a built fix package: its manifest in readable form, and a check
// that every patch turns the base module of a base tree into its new level.
namespace qrb::tools {

// Prints the manifest at `path` (a module.log, or a package directory that
// holds one). False with *error set when it cannot be read or the installer
// would refuse it; what could be read is printed all the same.
bool show_manifest(const std::string& path, std::ostream& out, std::string* error);

// For each module of the package in `dir`: its base module, found under
// `base_tree` by its pathname and name (letter case folded), has the base
// size and the base level that MODULE.SHA gives; a patch turns it into, or
// the replacement module is, the new level of the manifest's size and of
// MODULE.SHA's size and SHA-256. MODULE.SHA must be for the manifest's
// package and list each of its modules.
// Prints a line per module; false when any check fails. With
// `diskette_bytes` not 0, a module whose safeguard copy would not fit on an
// empty diskette of that size (the installer needs more free bytes than the
// base size) gets a warning line as well, which does not fail the check:
// the installer would ask for diskette after diskette for it.
bool check_package(const std::string& dir, const std::string& base_tree, std::ostream& out,
                   std::string* error, std::uint64_t diskette_bytes = 0);

}  // namespace qrb::tools
