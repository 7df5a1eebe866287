#pragma once

#include <cstdint>
#include <string>

#include "codec/installer_files.h"

// The work file of a back-out, \QRB\INSTALL\LOGU001.BOT: 8 bytes, "QBOT"
// and the package number, 32-bit little-endian. It stands, durably, from
// before the first module of the package changes back until the log no
// longer names the package. While it stands the target is neither at the
// package's level nor at the level before it, so an install waits for the
// back-out to be finished.
namespace qrb {


// The package number of the work file at `path`, 0 when there is none; -1
// when a file is there but is no work file of this form, or cannot be read.
std::int32_t read_backout_work(const std::string& path);
// Puts the work file for `pak_num` at `path` in one step.
int write_backout_work(const std::string& path, std::int32_t pak_num);

}  // namespace qrb
