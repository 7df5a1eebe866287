// The listing of large logs with long paths: records are read and shown a
// batch at a time, so every count around a batch's edge, a damaged log that
// ends inside a later batch and a log that runs past its count there must
// come out exactly as a record-by-record listing would show them.
#include <gtest/gtest.h>

#include <climits>

#include "e2e/install_scene.h"

namespace qrb_e2e {
namespace {

using LongListingTest = InstallScene;

const char* const log_path = "C:\\QRB\\INSTALL\\LOGU001.QRB";

// A directory of `width` characters under `drive`, different for every `i`.
std::string deep_path(const std::string& drive, int i, std::size_t width) {
  std::string path = drive;
  for (int level = 0; path.size() < width; ++level)
    path += "\\L" + std::to_string(level) + "N" + std::to_string(i);
  path.resize(width);
  return path;
}

// Records with long paths, where every third fills its fields to their
// whole width (no terminator), pak_num runs through the extremes, and
// base_size puts a 0x0A byte (stored as 0x0D 0x0A) into many records, so
// that the stored bytes of a batch are not a multiple of the record size.
std::vector<LogRecord> long_records(int n) {
  std::vector<LogRecord> out;
  const std::int32_t paks[] = {INT_MIN, INT_MAX, -1, 0, 7, 1000000};
  for (int i = 0; i < n; ++i) {
    bool full = i % 3 == 0;
    std::string name = full ? "FULLWIDTHX" + std::to_string(100000 + i) + ".DLL"
                            : "M" + std::to_string(i) + ".DLL";
    LogRecord r = log_record(name, deep_path("", i, full ? 64 : 60), paks[i % 6],
                             deep_path("D:", i, full ? 256 : 200),
                             i % 2 == 0 ? deep_path("E:", i, full ? 256 : 200) : "");
    put_text(r.patchname, full ? "P" + std::to_string(10000000000000000LL + i) + ".P"
                               : "P" + std::to_string(i) + ".PAT");
    r.base_size = 0x0A0A0000u + static_cast<std::uint32_t>(i);
    out.push_back(r);
  }
  return out;
}

TEST_F(LongListingTest, EveryCountAroundABatchEdgeIsListedExactly) {
  for (int n : {1, 255, 256, 257, 511, 512, 513, 1500}) {
    std::vector<LogRecord> records = long_records(n);
    put_log(records);
    RunResult r = list();
    EXPECT_EQ(r.out, listing_of(records)) << n << " records";
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(LongListingTest, DamageInALaterBatchShowsTheRecordsBeforeIt) {
  std::vector<LogRecord> records = long_records(700);
  auto cut_after = [&](std::size_t whole, std::size_t extra_bytes, long long count) {
    std::string content = log_content(records, count);
    return text_encode(content.substr(0, 4 + whole * qrb::log_record_size + extra_bytes));
  };
  struct Case {
    std::string stored;
    std::size_t listed;
    std::string damage;
  };
  const Case cases[] = {
      {cut_after(300, 330, 700), 300, "it ends after 300 of its 700 records"},
      {cut_after(512, 0, 700), 512, "it ends after 512 of its 700 records"},
      {cut_after(513, 659, 700), 513, "it ends after 513 of its 700 records"},
      {log_file(records, 256), 256, "it holds more than its 256 records"},
      {log_file(records, 600), 600, "it holds more than its 600 records"},
  };
  for (const Case& c : cases) {
    box.put_file('C', log_rel, c.stored);
    RunResult r = list();
    std::vector<LogRecord> listed(records.begin(), records.begin() + static_cast<long>(c.listed));
    EXPECT_EQ(r.out, listing_of(listed) + log_path + " is damaged: " + c.damage +
                         ". Program ended.\n")
        << c.damage;
    EXPECT_EQ(r.status, 0);
  }
}

}  // namespace
}  // namespace qrb_e2e
