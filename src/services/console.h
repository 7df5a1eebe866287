#pragma once

#include <string>
#include <string_view>

#include "codec/format.h"

// Console output of the installer and the one way it ends.
namespace qrb {

// Prints a message on standard output. The format takes %s and %d only.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same formatting into a string is strf (codec/format.h).

// Ends the installer: flushes standard output and exits with status 0, the
// status of every end of the installer, fatal or not.
[[noreturn]] void end_program();

// After a message that names `path` with a result code: the host's name of
// that file on standard error, "qrbfix: C:\QRB\INSTALL\LOGU001.BAK is
// /srv/qrb/c/QRB/INSTALL/LOGU001.BAK on the host", for whoever looks into it
// there. Nothing when the host cannot name it.
void hint_host_file(const std::string& path);

// A step that end_program runs first, once: the run's last word on what
// it leaves behind (the change note of a module that it did not change
// after all goes). One at a time; nullptr for none. The step must not end
// the program itself.
void at_program_end(void (*step)());

}  // namespace qrb
