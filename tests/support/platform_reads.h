#pragma once

// Reading a file through a platform, the way the installer's streams do.
#include <memory>
#include <string>

#include "codec/result_codes.h"
#include "host/platform.h"

namespace qrb::support {

// The content of the file at `qrb_path` read through `platform`; *rc is the
// result of the open ("" unless it is 0).
inline std::string read_through(Platform& platform, const std::string& qrb_path, int* rc) {
  std::unique_ptr<File> file;
  *rc = platform.open_read(qrb_path, &file);
  std::string content;
  if (*rc != rc_ok) return content;
  char buf[65536];
  std::size_t got = 0;
  while (file->read(buf, sizeof buf, &got) == rc_ok && got > 0) content.append(buf, got);
  return content;
}

}  // namespace qrb::support
