#pragma once

// The installer's entry: the mode chosen by the argument count, then the
// whole installation as one fixed sequence. Returns 0, the status of every
// end of the installer.
namespace qrb {

int run_installer(int argc, char** argv);

}  // namespace qrb
