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

}  // namespace qrb
