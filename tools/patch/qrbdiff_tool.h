#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// The patch maker:
//   qrbdiff [--format=qrb|bsdiff40] [--threads=N] [--quiet] OLD NEW PATCH
// writes to PATCH (atomically) a patch that turns OLD into NEW: a QRB patch,
// or with --format=bsdiff40 a file for Debian's bspatch. On a terminal it
// shows its progress once the work takes more than a moment.
//
// Exit status: 0 done, 1 failed (PATCH unchanged), 2 wrong command line.
namespace qrb::tools {

int run_qrbdiff(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace qrb::tools
