/*
 * Feeds scripted console input to the questions the program asks and checks whether the run goes
 * on or ends. The input must be set on the fake before the question is asked, and the fake must
 * exist for as long as the question runs. Questions that may end the run are wrapped in
 * run_until_end, which gives the ending and the output together. The path prompt also stores its
 * answer in a log record, which is read back as field text.
 */
#include "services/prompts.h"

#include <gtest/gtest.h>

#include "codec/log_record.h"
#include "fake_platform.h"

namespace qrb {
namespace {

using support::FakePlatform;
using support::run_until_end;

TEST(PromptsTest, AskYesGoesOnWithAnswersBeginningWithY) {
  for (const char* answer : {"y\n", "Y\n", "yes\n"}) {
    FakePlatform fake;
    fake.input = answer;
    auto ending = run_until_end(&fake, [] { return ask_yes(); });
    EXPECT_FALSE(ending.ended) << answer;
  }
}

// The last input is empty: the end of input counts as a refusal, so an unattended run cannot go on
// by default.
TEST(PromptsTest, AskYesEndsSilentlyOnAnythingElse) {
  for (const char* answer : {"\n", "n\n", "x\n", ""}) {
    FakePlatform fake;
    fake.input = answer;
    auto ending = run_until_end(&fake, [] { return ask_yes(); });
    EXPECT_TRUE(ending.ended) << answer;
    EXPECT_EQ(ending.output, "");
  }
}

TEST(PromptsTest, AskYesDiscardsTheRestOfAnEarlierLine) {
  FakePlatform fake;
  fake.input = "xn\ny\n";
  // Leaves "n\n" pending. Taken as the answer it would end the run, so ask_yes must drop it and
  // read the next line, "y".
  fake.read_char();  // 'x' was read by an earlier question
  auto ending = run_until_end(&fake, [] { return ask_yes(); });
  EXPECT_FALSE(ending.ended);
}

// The first character decides, in either case. An empty line goes on, but the end of input quits,
// or a caller that repeats its question would never stop.
TEST(PromptsTest, AskQuitEndsOnQAndAtTheEndOfInput) {
  const struct {
    const char* input;
    bool ends;
  } cases[] = {{"q\n", true}, {"Q\n", true}, {"quit\n", true}, {"\n", false},
               {"x\n", false}, {"", true}};
  for (const auto& c : cases) {
    FakePlatform fake;
    fake.input = c.input;
    auto ending = run_until_end(&fake, [] { return ask_quit("Question?\n"); });
    EXPECT_EQ(ending.ended, c.ends) << c.input;
    EXPECT_EQ(ending.output, c.ends ? "Question?\nProgram ended.\n" : "Question?\n") << c.input;
  }
}

// The single line serves the first call; the second finds nothing left and returns false.
TEST(PromptsTest, WaitForKeyTellsTheEndOfInput) {
  FakePlatform fake;
  fake.input = "\n";
  EXPECT_TRUE(wait_for_key(false));
  EXPECT_FALSE(wait_for_key(false));
}

TEST(PromptsTest, PathPromptStoresTheAnswerAsTyped) {
  FakePlatform fake;
  fake.input = " \\QRB\\My Dll \n";
  LogRecord record{};
  // An old value, so the test also shows that it is replaced, with the blanks around the new one
  // kept.
  set_field(record.pathname, "\\OLD");
  EXPECT_FALSE(path_prompt(&record).ends());
  EXPECT_EQ(field_text(record.pathname), " \\QRB\\My Dll ");
  EXPECT_EQ(fake.output, "Path => ");
}

TEST(PromptsTest, PathPromptEndsSilentlyOnAnEmptyAnswer) {
  for (const char* input : {"\n", ""}) {
    FakePlatform fake;
    fake.input = input;
    LogRecord record{};
    auto ending = run_until_end(&fake, [&] { return path_prompt(&record); });
    EXPECT_TRUE(ending.ended);
    EXPECT_EQ(ending.output, "Path => ");
  }
}

TEST(PromptsTest, PathPromptRefusesAnAnswerTooLongForTheField) {
  FakePlatform fake;
  // The 64 letters are one too many for the field and bring the question again; the 63 on the next
  // line just fit.
  fake.input = std::string(64, 'a') + "\n" + std::string(63, 'b') + "\n";
  LogRecord record{};
  EXPECT_FALSE(path_prompt(&record).ends());
  EXPECT_EQ(field_text(record.pathname), std::string(63, 'b'));
  EXPECT_EQ(fake.output, "Path => The path is too long: at most 63 characters.\nPath => ");
}

}  // namespace
}  // namespace qrb
