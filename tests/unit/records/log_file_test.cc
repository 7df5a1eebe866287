// The reader of the log file format, batch by batch, under the policy of
// the log and of the work copy: what it delivers before the first damage,
// and the one message it keeps for it.
#include "records/log_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "record_files.h"
#include "services/text_stream.h"

namespace qrb {
namespace {

using support::FakePlatform;
using support::log_file;
using support::log_record;

// Makes n records that differ only in module name, M0 up to M followed by n - 1, and share one
// package number. A case can therefore meet the bound of 50 records of one package through n
// alone: 50 stays within it, 51 passes it.
std::vector<LogRecord> of_package(std::int32_t pak, int n) {
  std::vector<LogRecord> records;
  for (int i = 0; i < n; ++i)
    records.push_back(log_record(("M" + std::to_string(i)).c_str(), "\\QRB\\DLL", pak));
  return records;
}

// The blank record sits at index 2, so two whole records come before it, and the message, which
// counts from 1, calls it record 3.
std::vector<LogRecord> with_empty_third() {
  std::vector<LogRecord> records = of_package(7, 5);
  records[2] = LogRecord{};
  return records;
}

struct ReaderCase {
  const char* name;
  std::string stored;
  LogPolicy policy;
  std::size_t batch;        // records asked for at a time
  std::uint32_t delivered;  // before the damage, or all
  std::string damage;       // "" for a whole file
  // GoogleTest finds this function through the argument type and prints the case name instead of
  // the raw bytes of the struct.
  friend void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }
};

// Must stay above the table, whose messages are built from it during static initialization, in
// order of definition.
const std::string file_name = "C:\\QRB\\INSTALL\\LOGU001.BAK";

// A second argument to log_file is the count the file announces where it differs from the records
// it holds: 4 records under a count of 6 end too early, 4 under a count of 3 leave a tail. The
// batch sizes put the damage inside a batch: with 51 records and batches of 16, three batches give
// 48, and the fourth gives 2 before the stop at 50.
const ReaderCase reader_cases[] = {
    {"WholeLogInBatchesOfThree", log_file(of_package(7, 8)), LogPolicy::log, 3, 8, ""},
    {"EmptyFileHasNoCount", "", LogPolicy::log, 3, 0,
     file_name + " is damaged: it ends before its record count. Program ended.\n"},
    {"ShortFileEndsInsideABatch", log_file(of_package(7, 4), 6), LogPolicy::log, 3, 4,
     file_name + " is damaged: it ends after 4 of its 6 records. Program ended.\n"},
    {"TailBeyondTheCount", log_file(of_package(7, 4), 3), LogPolicy::log, 2, 3,
     file_name + " is damaged: it holds more than its 3 records. Program ended.\n"},
    // The log takes a record of no module; the work copy stops before it,
    // in the middle of a batch.
    {"LogTakesARecordOfNoModule", log_file(with_empty_third()), LogPolicy::log, 4, 5, ""},
    {"WorkCopyStopsAtARecordOfNoModule", log_file(with_empty_third()), LogPolicy::work_copy, 4, 2,
     file_name + " is damaged: its record 3 names no module. Program ended.\n"},
    {"WorkCopyTakesFiftyOfOnePackage", log_file(of_package(7, 50)), LogPolicy::work_copy, 16, 50,
     ""},
    {"WorkCopyStopsAtTheFiftyFirstOfOnePackage", log_file(of_package(7, 51)),
     LogPolicy::work_copy, 16, 50,
     file_name + " is damaged: it holds more than 50 records of package 7. Program ended.\n"},
    {"LogTakesFiftyOneOfOnePackage", log_file(of_package(7, 51)), LogPolicy::log, 16, 51, ""},
};

class LogFileReaderTest : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(LogFileReaderTest, DeliversUpToTheFirstDamageAndNamesIt) {
  const ReaderCase& c = GetParam();
  FakePlatform fake;
  fake.add_drive('C', false);
  // Stored under another name than the one the reader is given, so the expected messages show that
  // the name comes from the constructor argument and not from the stream.
  fake.put('C', "LOG", c.stored);
  std::unique_ptr<TextReader> stream;
  ASSERT_EQ(open_text_read("C:\\LOG", &stream), 0);
  LogFileReader reader(stream.get(), file_name, c.policy);
  std::vector<LogRecord> got;
  if (reader.read_count()) {
    std::vector<LogRecord> batch(c.batch);
    // Both conditions are needed: a file with 4 of its 6 records never reaches its count, so there
    // only the damage ends the loop.
    while (!reader.damaged() && !reader.all_delivered()) {
      std::size_t n = reader.read_batch(batch.data(), batch.size());
      // Only the first n entries belong to this call; the buffer is reused, and the rest may still
      // hold records of the batch before.
      got.insert(got.end(), batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(n));
    }
    // Runs after a damaged batch too, so the message compared below must survive this call.
    reader.finish();
  }
  EXPECT_EQ(got.size(), c.delivered);
  EXPECT_EQ(reader.delivered(), c.delivered);
  EXPECT_EQ(reader.damage(), c.damage);
  EXPECT_EQ(reader.damaged(), !c.damage.empty());
  // The number of records alone would not show a nameless one among them, so each record is looked
  // at.
  if (c.policy == LogPolicy::work_copy) {
    for (const LogRecord& r : got) EXPECT_NE(r.module_name[0], '\0');
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LogFileReaderTest, ::testing::ValuesIn(reader_cases),
                         [](const auto& param_info) {
                           // Becomes part of the test name, so case names must be unique and made
                           // of letters, digits or underscores.
                           return std::string(param_info.param.name);
                         });

// What the writer puts down, the reader takes back whole.
TEST(LogFileWriterTest, ReplacedFileReadsBackWithTheRecordAdded) {
  FakePlatform fake;
  fake.add_drive('C', false);
  std::vector<LogRecord> records = of_package(3, 4);
  LogRecord more = log_record("LAST.DLL", "\\QRB\\DLL", 3);
  // The added record is passed apart from the others, so the file should hold 4 + 1 = 5 records
  // while the vector keeps its 4.
  ASSERT_EQ(replace_log_file("C:\\LOG", records, &more), 0);
  std::unique_ptr<TextReader> stream;
  ASSERT_EQ(open_text_read("C:\\LOG", &stream), 0);
  std::vector<LogRecord> back;
  EXPECT_EQ(read_work_copy(stream.get(), "C:\\LOG", &back), "");
  ASSERT_EQ(back.size(), 5u);
  EXPECT_EQ(field_text(back[0].module_name), "M0");
  EXPECT_EQ(field_text(back[4].module_name), "LAST.DLL");
  // Compares the stored bytes as well, because a round trip alone would also pass if writer and
  // reader shared the same mistake.
  EXPECT_EQ(fake.file('C', "LOG")->content, log_file([&] {
              std::vector<LogRecord> all = records;
              all.push_back(more);
              return all;
            }()));
}

}  // namespace
}  // namespace qrb
