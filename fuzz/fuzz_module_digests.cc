// MODULE.SHA, the digest file of a fix package. Any bytes either decode to
// digests that encode back to exactly those bytes (the format has one
// spelling for each content), or are refused with a reason that names a
// line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "codec/module_digests.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  qrb::tools::ModuleDigests digests;
  std::string error;
  if (!qrb::tools::decode_module_digests(text, &digests, &error)) {
    if (error.rfind("line ", 0) != 0) std::abort();
    return 0;
  }
  for (const qrb::tools::ModuleDigest& m : digests.modules)
    if (!qrb::tools::is_digest_module_name(m.module_name) || digests.find(m.module_name) != &m) std::abort();
  if (qrb::tools::encode_module_digests(digests) != text) std::abort();
  return 0;
}
