#pragma once

#include <string>
#include <string_view>

#include "codec/format.h"

// Console output of the installer.
namespace qrb {

// Prints a message on standard output. The format takes %s and %d only.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same formatting into a string is strf (codec/format.h).

// After a message that names `path` with a result code: the host's name of
// that file on standard error, "qrbfix: C:\QRB\INSTALL\LOGU001.BAK is
// /srv/qrb/c/QRB/INSTALL/LOGU001.BAK on the host", for whoever looks into it
// there. Nothing when the host cannot name it.
void hint_host_file(const std::string& path);

// A step that the end of the run takes after its last lines, once: the
// run's last word on what it leaves behind (the change note of a module
// that it did not change after all goes). One at a time; nullptr for none.
// The step prints nothing.
void at_program_end(void (*step)());
// Takes the step at the end of the run (run_installer), then forgets it.
void run_program_end_step();

}  // namespace qrb
