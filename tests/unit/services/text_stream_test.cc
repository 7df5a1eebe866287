/*
 * Checks the translation between content, where a line ends in 0x0A, and stored text, where it
 * ends in 0x0D 0x0A. Small literal cases cover the two whole-string functions, and the streams are
 * then held to the same rules over a fake drive. A writer collects its text and makes the file
 * appear on commit, so a test looks at the medium both before and after that call.
 */
#include "services/text_stream.h"

#include <gtest/gtest.h>

#include "codec/result_codes.h"
#include "fake_platform.h"

namespace qrb {
namespace {

struct Case {
  std::string content;
  std::string stored;
};

// Decoding must give back the exact content even where a 0x0D already stands before the 0x0A:
// "\r\n" is stored as "\r\r\n", and just the last 0x0D is taken away again.
TEST(TextStreamTest, EncodeAndDecodeAreInverse) {
  const Case cases[] = {
      {"", ""},
      {"\n", "\r\n"},
      {std::string("\x0a\x00\x00\x00", 4), std::string("\x0d\x0a\x00\x00\x00", 5)},
      {"a\rb", "a\rb"},  // a lone 0x0D stays
      {"\r\n", "\r\r\n"},
      {"x\n\ny", "x\r\n\r\ny"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_encode(c.content), c.stored) << c.stored;
    EXPECT_EQ(text_decode(c.stored), c.content) << c.stored;
  }
}

TEST(TextStreamTest, FinalEndOfFileMarkEndsTheContent) {
  EXPECT_EQ(text_decode("ab\x1a"), "ab");
  // The literal is split because b is a hex digit and would otherwise become part of the escape.
  EXPECT_EQ(text_decode("a\x1a" "b"), "a\x1a" "b");  // only as the last byte
}

std::string read_all(support::FakePlatform* fake, const std::string& stored) {
  fake->put('C', "F", stored);
  std::unique_ptr<TextReader> reader;
  EXPECT_EQ(open_text_read("F", &reader), 0);
  std::string out;
  char buf[1000];
  std::size_t n;
  while ((n = reader->read(buf, sizeof buf)) > 0) out.append(buf, n);
  return out;
}

TEST(TextStreamTest, ReaderTranslatesAcrossBufferBoundaries) {
  support::FakePlatform fake;
  fake.add_drive('C', false);
  // The pair 0D 0A straddles the reader's 64 KiB chunk, and a 0x1A ends it.
  std::string content(65535, 'x');
  // This 0x1A lies inside the content and must survive; the one appended to the stored form below
  // is the last byte and is dropped.
  content += "\nyz\x1a" "q\n";
  std::string stored = text_encode(content) + "\x1a";
  // The 65535 letters fill offsets 0 to 65534, so the 0x0D is the last byte of the first chunk and
  // its 0x0A the first of the next.
  ASSERT_EQ(stored[65535], '\r');
  EXPECT_EQ(read_all(&fake, stored), content);
}

TEST(TextStreamTest, WriterStoresPairsAndCommitsOnlyOnCommit) {
  support::FakePlatform fake;
  fake.add_drive('C', false);
  std::unique_ptr<TextWriter> writer;
  ASSERT_EQ(open_text_replace("OUT", &writer), 0);
  writer->write("a\nb", 3);
  EXPECT_EQ(fake.file('C', "OUT"), nullptr);
  EXPECT_EQ(writer->commit(), 0);
  ASSERT_NE(fake.file('C', "OUT"), nullptr);
  EXPECT_EQ(fake.file('C', "OUT")->content, "a\r\nb");
}

TEST(TextStreamTest, WriterReportsAFailedCommit) {
  support::FakePlatform fake;
  fake.add_drive('C', false);
  // The failure is set for the commit alone: opening and writing succeed, and the code must come
  // back from commit with no file left behind.
  fake.inject(support::FakeOp::commit, "OUT", rc_disk_full);
  std::unique_ptr<TextWriter> writer;
  ASSERT_EQ(open_text_replace("OUT", &writer), 0);
  writer->write("abc", 3);
  EXPECT_EQ(writer->commit(), rc_disk_full);
  EXPECT_EQ(fake.file('C', "OUT"), nullptr);
}

}  // namespace
}  // namespace qrb
