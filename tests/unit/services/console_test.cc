// Messages of every length reach the console whole.
#include "services/console.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace qrb {
namespace {

TEST(ConsoleTest, SayFormatsShortAndLongMessagesAlike) {
  // The fixed text adds 16 characters, so values of 490 and 498 give messages of 506 and 514, on
  // either side of 512.
  for (std::size_t n : {0u, 1u, 490u, 498u, 499u, 500u, 511u, 512u, 513u, 4000u}) {
    support::FakePlatform fake;
    std::string value(n, 'v');
    // A different last character shows a message whose tail was cut or overwritten.
    if (n > 0) value.back() = 'z';
    say("Path %s, pak %d.\n", value.c_str(), -12);
    EXPECT_EQ(fake.output, "Path " + value + ", pak -12.\n") << "value of " << n;
  }
}

TEST(ConsoleTest, StrfGivesWhatSayPrints) {
  support::FakePlatform fake;
  std::string value(1000, 'q');
  say("%s|%d\n", value.c_str(), 7);
  EXPECT_EQ(strf("%s|%d\n", value.c_str(), 7), fake.output);
}

}  // namespace
}  // namespace qrb
