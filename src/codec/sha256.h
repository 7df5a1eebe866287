#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

// SHA-256 digests of module contents, through Nettle.
namespace qrb::tools {

using Sha256 = std::array<unsigned char, 32>;

Sha256 sha256_of(std::string_view bytes);
std::string hex_of(const Sha256& digest);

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
