#include "codec/sha256_value.h"

namespace qrb::tools {

std::string hex_of(const Sha256& digest) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

}  // namespace qrb::tools
