#pragma once

#include <cstddef>
#include <string_view>

#include "codec/sha256_value.h"

// SHA-256 digests of module contents, through Nettle.
namespace qrb::tools {

Sha256 sha256_of(std::string_view bytes);

// A digest computed piece by piece, for contents read in chunks.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void update(const void* data, std::size_t n);
  Sha256 finish();

 private:
  void* context_;  // Nettle's sha256_ctx, kept out of this header
};

}  // namespace qrb::tools
