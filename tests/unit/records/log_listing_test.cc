#include "records/log_listing.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace qrb {
namespace {

// Every text field at its whole width, without a terminator.
LogRecord filled_record(std::int32_t pak) {
  LogRecord r{};
  std::memset(&r, 'x', sizeof r);
  r.pak_num = pak;
  return r;
}

// The room the caller gives is the bound times the records: a record that
// takes the most room there is must fit it exactly, and the bytes past it
// are left alone.
TEST(LogListingTest, TheLongestRecordFillsItsBoundExactly) {
  std::vector<LogRecord> records = {filled_record(INT_MIN), filled_record(INT_MIN)};
  std::vector<char> out(2 * listing_record_bytes_max + 16, '#');
  std::size_t bytes = format_listing(records.data(), records.size(), out.data());
  EXPECT_EQ(bytes, 2 * listing_record_bytes_max);
  EXPECT_EQ(std::string(out.data() + bytes, 16), std::string(16, '#'));
  std::string one(out.data(), listing_record_bytes_max);
  EXPECT_EQ(one, std::string(72, '-') + "\nUpdated: " + std::string(20, 'x') + ", pathname: " +
                     std::string(64, 'x') + ", patchname: " + std::string(20, 'x') +
                     "\nPak_num: -2147483648\nArchive path: " + std::string(256, 'x') +
                     "\nBackup path: " + std::string(256, 'x') + "\n");
}

TEST(LogListingTest, NoRecordsWriteNothing) {
  char out[1] = {'#'};
  EXPECT_EQ(format_listing(nullptr, 0, out), 0u);
  EXPECT_EQ(out[0], '#');
}

}  // namespace
}  // namespace qrb
