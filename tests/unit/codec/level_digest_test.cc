/*
 * Holds the level digest against known SHA-256 results and against the tools' own implementation.
 * Random bytes are digested whole and in pieces, so that a fault in what is carried from one
 * update to the next shows as a difference from the one-call result.
 */
#include "codec/level_digest.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "codec/sha256.h"

namespace qrb {
namespace {

std::string hex(const LevelDigest& d) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : d) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(LevelDigestTest, KnownDigests) {
  struct {
    std::string bytes;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // The third input has 56 bytes: with the marker byte and the eight-byte length it needs 65, so
  // the padding spills into a second 64-byte block.
  for (const auto& c : cases)
    EXPECT_EQ(hex(level_digest(c.bytes)), c.digest) << c.bytes.size() << " bytes";
}

// Every length around the block and padding edges, and pieces of every
// size, agree with the tools' digest.
TEST(LevelDigestTest, AgreesWithTheToolsDigestAtEveryLengthAndPiece) {
  std::mt19937 random(7);
  std::string bytes(300, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    std::string_view part(bytes.data(), n);
    tools::Sha256 expected = tools::sha256_of(part);
    LevelDigest whole = level_digest(part);
    EXPECT_TRUE(std::equal(whole.begin(), whole.end(), expected.begin())) << n << " bytes";
    // Pieces run from 1 to 67 bytes, below, at and above the block size; 130 bytes go in as 64, 64
    // and 2.
    std::size_t piece = n % 67 + 1;
    LevelDigester pieces;
    for (std::size_t at = 0; at < n; at += piece)
      pieces.update(part.data() + at, std::min(piece, n - at));
    EXPECT_EQ(pieces.finish(), whole) << n << " bytes in pieces of " << piece;
  }
}

}  // namespace
}  // namespace qrb
