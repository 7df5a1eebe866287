/*
 * Turns a digest into its text and back, two digits a byte with the high half first.
 */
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

namespace {

// Upper-case digits give -1 as well, which leaves each digest one accepted spelling.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool parse_digest(std::string_view text, Sha256* digest) {
  if (text.size() != 2 * digest->size()) return false;
  for (std::size_t i = 0; i < digest->size(); ++i) {
    int high = hex_value(text[2 * i]), low = hex_value(text[2 * i + 1]);
    // The bytes before a bad pair are already overwritten here.
    if (high < 0 || low < 0) return false;
    (*digest)[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return true;
}

}  // namespace qrb::tools
