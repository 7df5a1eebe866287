#pragma once

// The stored bytes of a log file (LOGU001.QRB, LOGU001.BAK) built from
// records, for the tests that put one on a fake or real drive.
#include <cstdint>
#include <string>
#include <vector>

#include "codec/log_record.h"
#include "codec/text_mode.h"

namespace qrb::support {

// The record count `count`, then the 660-byte records, in text-mode
// storage. A count other than the number of records makes a damaged file.
inline std::string log_bytes(std::uint32_t count, const std::vector<LogRecord>& records) {
  std::string out(reinterpret_cast<const char*>(&count), sizeof count);
  for (const LogRecord& r : records) out.append(reinterpret_cast<const char*>(&r), sizeof r);
  return text_encode(out);
}

inline std::string log_bytes(const std::vector<LogRecord>& records) {
  return log_bytes(static_cast<std::uint32_t>(records.size()), records);
}

}  // namespace qrb::support
