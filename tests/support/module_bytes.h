#pragma once

#include <cstddef>
#include <string>

namespace qrb::support {

// Module bytes: pseudo-random from `seed`, `level` written in every 997
// bytes, so that two levels differ as two builds do: a patch between them
// is a real difference and every level of a size has its own bytes.
inline std::string level_bytes(unsigned seed, std::size_t size, const std::string& level) {
  std::string out;
  unsigned x = seed;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    out.push_back(static_cast<char>(x >> 16));
  }
  for (std::size_t at = 100; at + level.size() < out.size(); at += 997) out.replace(at, level.size(), level);
  return out;
}

}  // namespace qrb::support
