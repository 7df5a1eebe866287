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


// What stands at the work file's path. Any package number may stand in
// it, 0 and negative ones included: only a file that is not there at all
// is no work file.
enum class BackoutWorkRead { none, read, damaged };

struct BackoutWork {
  BackoutWorkRead state = BackoutWorkRead::none;
  std::int32_t pak_num = 0;  // when read
};

// The work file at `path`: damaged when a file is there but is no work
// file of this form, or cannot be read.
BackoutWork read_backout_work(const std::string& path);
// Puts the work file for `pak_num` at `path` in one step.
int write_backout_work(const std::string& path, std::int32_t pak_num);

}  // namespace qrb
