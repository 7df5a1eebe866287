#pragma once

#include <iosfwd>

// The administration program of a QRB system's fixes:
//   qrbadm [--json] status DRIVE
//   qrbadm [--json] plan PACKAGE TARGET ARCHIVE
// See doc/qrbadm.md. Exit status: 0 done and nothing found, 1 a finding or
// a refusal, 2 a wrong command line.
namespace qrb::adm {

int run_qrbadm(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace qrb::adm
