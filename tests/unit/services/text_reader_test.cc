// The reader against text_decode, on stored bytes dense in 0x0D, 0x0A and
// 0x1A, read in requests of many sizes so that pairs and marks fall on every
// kind of boundary: the reader's chunks, the caller's requests, the end; and
// the writer against text_encode, for writes large and small.
#include <random>

#include <gtest/gtest.h>

#include "services/text_stream.h"
#include "fake_platform.h"

namespace qrb {
namespace {

// Each byte is drawn from five values, so line-end pairs, lone halves of pairs and end marks all
// turn up often. The upper bound is inclusive, hence the minus one; the size is right because the
// array is a plain list without a terminator.
std::string dense_bytes(std::mt19937* rng, std::size_t n) {
  static const char alphabet[] = {'\r', '\n', '\x1a', 'a', '\0'};
  std::uniform_int_distribution<int> pick(0, sizeof alphabet - 1);
  std::string s(n, '\0');
  for (char& c : s) c = alphabet[pick(*rng)];
  return s;
}

// Reads the stored bytes back in requests of 1 to 3000 characters, drawn anew each time. A result
// shorter than the request means the end, so the reader must fill a request completely while
// content remains.
std::string read_in_requests(support::FakePlatform* fake, const std::string& stored,
                             std::mt19937* rng) {
  fake->put('C', "F", stored);
  std::unique_ptr<TextReader> reader;
  EXPECT_EQ(open_text_read("F", &reader), 0);
  std::uniform_int_distribution<std::size_t> size(1, 3000);
  std::string out, buf(3000, '\0');
  for (;;) {
    std::size_t want = size(*rng);
    std::size_t got = reader->read(buf.data(), want);
    out.append(buf.data(), got);
    if (got < want) break;
  }
  // A read error could also give a short result, so it is told apart from the true end here.
  EXPECT_FALSE(reader->failed());
  return out;
}

TEST(TextReaderTest, ReadsWhatDecodeGivesWhateverTheRequestSizes) {
  support::FakePlatform fake;
  fake.add_drive('C', false);
  // A fixed seed makes the byte strings and request sizes the same on each run, so a failure can
  // be repeated.
  std::mt19937 rng(20240601);
  // The sizes around 65536 put the end of the content just before, on and just after the edge of
  // the reader's 64 KiB chunk.
  for (std::size_t n : {0u, 1u, 2u, 3u, 65535u, 65536u, 65537u, 200000u}) {
    for (int trial = 0; trial < 4; ++trial) {
      std::string stored = dense_bytes(&rng, n);
      // Trial 1 ends in the mark that is dropped and trial 2 in a full pair; trials 0 and 3 keep
      // whatever the generator gave.
      if (trial == 1 && n > 0) stored.back() = '\x1a';
      if (trial == 2 && n > 1) stored[n - 2] = '\r', stored[n - 1] = '\n';
      EXPECT_EQ(read_in_requests(&fake, stored, &rng), text_decode(stored))
          << "size " << n << " trial " << trial;
    }
  }
}

TEST(TextReaderTest, PlainContentOfRecordSizeComesThroughUnchanged) {
  support::FakePlatform fake;
  fake.add_drive('C', false);
  std::mt19937 rng(7);
  std::string content(660 * 300, 'r');
  // Random bytes at every 97th place include line feeds, which are stored as two bytes, so the
  // records of 660 drift away from multiples of 660 in the file.
  for (std::size_t i = 0; i < content.size(); i += 97) content[i] = static_cast<char>(rng());
  std::string stored = text_encode(content);
  fake.put('C', "F", stored);
  std::unique_ptr<TextReader> reader;
  ASSERT_EQ(open_text_read("F", &reader), 0);
  std::string out(660, '\0');
  for (std::size_t at = 0; at < content.size(); at += 660) {
    ASSERT_EQ(reader->read(out.data(), 660), 660u);
    ASSERT_EQ(out, content.substr(at, 660)) << "record at " << at;
  }
  EXPECT_EQ(reader->read(out.data(), 660), 0u);
}

TEST(TextWriterTest, StoresWhatEncodeGivesForWritesOfAnySize) {
  std::mt19937 rng(99);
  std::string sparse(3 << 20, 'x');  // a few line ends in megabytes
  // Line ends at the first and last byte and at two neighbours around 1 MiB, with long runs free
  // of them in between.
  for (std::size_t at : {0u, 1u << 20, (1u << 20) + 1, (3u << 20) - 1}) sparse[at] = '\n';
  const std::string contents[] = {sparse, dense_bytes(&rng, (2 << 20) + 77), std::string(5, '\n')};
  for (const std::string& content : contents) {
    for (std::size_t piece : {content.size(), std::size_t{660}, std::size_t{1}}) {
      // Skips the two large contents, so single-byte writes are tried on the five line ends alone.
      if (piece == 1 && content.size() > 100000) continue;
      support::FakePlatform fake;
      fake.add_drive('C', false);
      std::unique_ptr<TextWriter> writer;
      ASSERT_EQ(open_text_replace("OUT", &writer), 0);
      for (std::size_t at = 0; at < content.size(); at += piece)
        writer->write(content.data() + at, std::min(piece, content.size() - at));
      ASSERT_EQ(writer->commit(), 0);
      // The comparison is made inside EXPECT_TRUE, so a failure prints the sizes and not megabytes
      // of content.
      EXPECT_TRUE(fake.file('C', "OUT") != nullptr && fake.file('C', "OUT")->content == text_encode(content))
          << content.size() << " bytes in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace qrb
