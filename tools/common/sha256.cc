#include "common/sha256.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdlib>

namespace qrb::tools {

namespace {

// A digest needs no configuration: skipping the system's OpenSSL
// configuration file saves every tool start the time to find and parse it.
void init_crypto() {
  static const bool done = OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
  if (!done) std::abort();
}

}  // namespace

Sha256Stream::Sha256Stream() : context_((init_crypto(), EVP_MD_CTX_new())) {
  // A context that cannot be set up means the crypto library itself is
  // broken; no digest could be trusted, so there is nothing to go on with.
  if (context_ == nullptr ||
      EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr) != 1)
    std::abort();
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void Sha256Stream::update(const void* data, std::size_t n) {
  if (n != 0 && EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), data, n) != 1) std::abort();
}

Sha256 Sha256Stream::finish() {
  Sha256 digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest.data(), &length) != 1 ||
      length != digest.size())
    std::abort();
  return digest;
}

Sha256 sha256_of(std::string_view bytes) {
  Sha256Stream stream;
  stream.update(bytes.data(), bytes.size());
  return stream.finish();
}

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
