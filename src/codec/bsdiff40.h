#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// BSDIFF40, the patch format of Debian's bsdiff and bspatch. It carries no
// check of the file it applies to. Integers are 64-bit, little-endian, sign
// and magnitude (the top bit is the sign).
//
//   offset width  field
//        0     8  magic         "BSDIFF40"
//        8     8  control_len   stored size of the control block
//       16     8  diff_len      stored size of the difference block
//       24     8  new_size      size of the result
//       32        control block, difference block, extra block (to the end)
//
// Each block is one bzip2 stream. The control block holds triples of 8-byte
// integers: x bytes of source plus difference, y extra bytes, then a seek
// of z from the end of the x bytes in the source.
namespace qrb::tools {

constexpr std::string_view bsdiff40_magic = "BSDIFF40";
constexpr std::size_t bsdiff40_header_size = 32;

void put_offset(std::string* out, std::int64_t value);
// The magnitude keeps 63 bits; the decoders bound it further.
std::int64_t get_offset(const char* at);

bool is_bsdiff40(std::string_view patch);

}  // namespace qrb::tools
