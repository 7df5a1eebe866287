#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The SHA-256 digest of a module's bytes, computed with the standard
// library alone, so that the installer can tell one level of a module from
// another without a copy of it and without the tools' hashing library.
namespace qrb {

using LevelDigest = std::array<unsigned char, 32>;

class LevelDigester {
 public:
  LevelDigester();
  void update(const void* data, std::size_t n);
  // The digest of everything given so far; the digester is spent after it.
  LevelDigest finish();

 private:
  void compress(const unsigned char* block);
  std::array<std::uint32_t, 8> state_;
  std::array<unsigned char, 64> block_{};
  std::size_t filled_ = 0;
  std::uint64_t length_ = 0;  // bytes given
};

LevelDigest level_digest(std::string_view bytes);

}  // namespace qrb
