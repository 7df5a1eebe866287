// TEMPEA.EAS, the hold file of the attribute tool. Any bytes either decode
// to attributes that encode back to exactly those bytes, or are refused with
// a reason: a restore never applies part of a damaged hold file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "codec/hold_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  qrb::tools::HoldFile hold;
  std::string error;
  if (!qrb::tools::decode_hold_file(bytes, &hold, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (hold.file_name.empty() || hold.file_name.size() > qrb::tools::hold_name_max) std::abort();
  if (qrb::tools::encode_hold_file(hold) != bytes) std::abort();
  return 0;
}
