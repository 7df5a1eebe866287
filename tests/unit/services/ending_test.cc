// An ending keeps its lines and the hints between them in the order the
// steps gave them, and prints them so; going on prints nothing.
#include "services/ending.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "services/console.h"

namespace qrb {
namespace {

// The hint stream shown in the console transcript, so that its place
// among the lines can be seen.
class HintingFake : public support::FakePlatform {
 public:
  std::string host_name(const std::string& path) override { return "/srv" + path.substr(2); }
  void write_hint(std::string_view line) override {
    output += "<";
    output.append(line);
    output += ">\n";
  }
};

TEST(EndingTest, LinesAndHintsPrintInTheOrderTheyWereGiven) {
  HintingFake fake;
  Ending ending = Ending::with("first\n");
  ending.then_hint("C:/A").then("second\n").then("third\n").then_hint("C:/B");
  EXPECT_TRUE(ending.ends());
  EXPECT_EQ(ending.text(), "first\nsecond\nthird\n");
  EXPECT_EQ(ending.hints(), (std::vector<std::string>{"C:/A", "C:/B"}));
  ending.print();
  EXPECT_EQ(fake.output, "first\n<C:/A is /srv/A on the host>\nsecond\nthird\n<C:/B is /srv/B on the host>\n");
}

TEST(EndingTest, OnlyAnEndingEndsAndASilentOnePrintsNothing) {
  const struct {
    const char* what;
    Ending ending;
    bool ends;
    const char* printed;
  } cases[] = {
      {"going on", Ending(), false, ""},
      {"silent", Ending::silent(), true, ""},
      {"with lines", Ending::with("Program ended.\n"), true, "Program ended.\n"},
      {"lines added to a silent one", Ending::silent().then("Program ended.\n"), true,
       "Program ended.\n"},
  };
  for (const auto& c : cases) {
    HintingFake fake;
    EXPECT_EQ(c.ending.ends(), c.ends) << c.what;
    c.ending.print();
    EXPECT_EQ(fake.output, c.printed) << c.what;
  }
}

}  // namespace
}  // namespace qrb
