#pragma once

#include <array>
#include <string>
#include <string_view>

// A SHA-256 digest as a value and as the text that the digest files hold.
// Computing one needs the hash library (sha256.h); reading and writing the
// text does not, so the installer, which links no such library, reads
// MODULE.SHA with the same decoder as the tools.
namespace qrb::tools {

using Sha256 = std::array<unsigned char, 32>;

// 64 lower-case hex digits.
std::string hex_of(const Sha256& digest);
// The digest that `text`, exactly 64 lower-case hex digits, spells; false
// for any other text.
bool parse_digest(std::string_view text, Sha256* digest);

}  // namespace qrb::tools
