#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// The package builder:
//   qrbpack [--patch-tool=PATH] DESCRIPTION OUTDIR   build a fix package
//   qrbpack --show PATH                              print a manifest
//   qrbpack --check DIR BASE-TREE                    verify a package
// The description format is in pack_description.h. PATCH.EXE is a copy of
// the qrbpatch beside qrbpack's own executable unless --patch-tool names
// another.
//
// Exit status: 0 done, 1 failed or refused, 2 wrong command line.
namespace qrb::tools {

int run_qrbpack(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace qrb::tools
