/*
 * Converts BSDIFF40 integers to and from their eight sign-and-magnitude bytes, and recognises a
 * patch by its magic.
 */
#include "codec/bsdiff40.h"

#include "codec/patch_format.h"

namespace qrb::tools {

void put_offset(std::string* out, std::int64_t value) {
  // Negating as unsigned avoids signed overflow; -2 is stored as 02, six zero bytes, then 80.
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  if (value < 0) magnitude |= std::uint64_t{1} << 63;
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>(magnitude >> (8 * i)));
}

std::int64_t get_offset(const char* at) {
  std::uint64_t raw = get_u64(at);
  auto magnitude = static_cast<std::int64_t>(raw & ~(std::uint64_t{1} << 63));
  return (raw >> 63) != 0 ? -magnitude : magnitude;
}

bool is_bsdiff40(std::string_view patch) {
  return patch.substr(0, bsdiff40_magic.size()) == bsdiff40_magic;
}

}  // namespace qrb::tools
