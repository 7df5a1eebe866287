/*
 * Checks that a hold file, a file name with a list of named attributes, survives encoding and
 * decoding, and that altered bytes are refused. The tests start from one sample and decode its
 * encoding either as it is or after a change. The last test recomputes the closing digest, so its
 * refusals have to come from the counts.
 */
#include "codec/hold_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/sha256.h"

namespace qrb::tools {
namespace {

HoldFile sample_hold() {
  HoldFile hold;
  hold.file_name = "X.DLL";
  // The explicit length 3 keeps the value's leading zero byte; from the literal alone the string
  // would be empty.
  hold.attrs = {{"user.a", ""}, {"user.b", std::string("\0\x01\xff", 3)}, {"user.qrb.type", "dll"}};
  return hold;
}

TEST(HoldFileTest, RoundTrip) {
  HoldFile back;
  std::string error;
  ASSERT_TRUE(decode_hold_file(encode_hold_file(sample_hold()), &back, &error)) << error;
  EXPECT_EQ(back.file_name, "X.DLL");
  ASSERT_EQ(back.attrs.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back.attrs[i].name, sample_hold().attrs[i].name);
    EXPECT_EQ(back.attrs[i].value, sample_hold().attrs[i].value);
  }
}

TEST(HoldFileTest, DamageIsRefusedWhole) {
  std::string good = encode_hold_file(sample_hold());
  std::vector<std::string> damaged = {"", good.substr(0, 8), good.substr(0, good.size() - 1), good + "x"};
  for (std::size_t i = 0; i < good.size(); i += 7) {
    std::string flipped = good;
    flipped[i] = static_cast<char>(flipped[i] ^ 0x04);
    damaged.push_back(flipped);
  }
  for (const std::string& bytes : damaged) {
    HoldFile hold;
    std::string error;
    EXPECT_FALSE(decode_hold_file(bytes, &hold, &error)) << bytes.size();
  }
}

// A hold file whose digest is right can still lie about its counts.
TEST(HoldFileTest, CountsBeyondTheBytesAreRefused) {
  HoldFile hold = sample_hold();
  std::string bytes = encode_hold_file(hold);
  std::string body = bytes.substr(0, bytes.size() - 32);
  // With the five letters of X.DLL this is 8 + 4 + 2 + 5 = 19. The true count is 3, so 0, 4 and
  // 0xff all disagree with it.
  std::size_t count_at = 8 + 4 + 2 + hold.file_name.size();
  for (int count : {0, 4, 0xff}) {
    std::string lying = body;
    lying[count_at] = static_cast<char>(count);
    Sha256 digest = sha256_of(lying);
    lying.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    HoldFile back;
    std::string error;
    EXPECT_FALSE(decode_hold_file(lying, &back, &error)) << count;
  }
}

}  // namespace
}  // namespace qrb::tools
