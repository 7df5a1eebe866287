#include "codec/sha256.h"

#include <nettle/sha2.h>

#include <cstdint>

namespace qrb::tools {

// Nettle's SHA-256 uses the processor's SHA instructions where it has them,
// and the library is a tenth of the size of a general crypto library that
// every tool start would otherwise map for one digest.
Sha256Stream::Sha256Stream() : context_(new sha256_ctx) { sha256_init(static_cast<sha256_ctx*>(context_)); }

Sha256Stream::~Sha256Stream() { delete static_cast<sha256_ctx*>(context_); }

void Sha256Stream::update(const void* data, std::size_t n) {
  if (n != 0) sha256_update(static_cast<sha256_ctx*>(context_), n, static_cast<const std::uint8_t*>(data));
}

Sha256 Sha256Stream::finish() {
  Sha256 digest{};
  sha256_digest(static_cast<sha256_ctx*>(context_), digest.size(), digest.data());
  return digest;
}

Sha256 sha256_of(std::string_view bytes) {
  Sha256Stream stream;
  stream.update(bytes.data(), bytes.size());
  return stream.finish();
}

}  // namespace qrb::tools
