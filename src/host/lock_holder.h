#pragma once

#include <string>

// Who holds the lock of an installation directory, for the line that a run
// shut out by it gives: the program, its process and since when it runs.
namespace qrb {

// "qrbfix, process 4242, running since 2026-12-21 11:40:02 UTC" for the
// process that holds the flock of the directory open as `dir_fd`: the one
// that took it while it lives, or else the oldest other process that still
// has the directory open (a program the run started, which shares the
// lock). "" when no such process can be seen.
std::string install_lock_holder(int dir_fd);

}  // namespace qrb
