// A LOGU001.BAK whose count matches its size but whose records cannot be
// those of the runs that wrote it: a record that names no module, or more
// records of one package than a manifest can name. The run reports the
// damage as it reports the log's, before anything changes, and never holds
// such a file whole in memory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/flow_fixture.h"

namespace qrb_e2e {
namespace {

const char* const work_rel = "QRB/INSTALL/LOGU001.BAK";

// Every entry below `dir` with its size, without reading any file: the
// tree's snapshot would read the gigabyte into the test itself.
std::vector<std::string> sizes_below(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    out.push_back(entry.path().string().substr(dir.size()) + " " +
                  (entry.is_regular_file() ? std::to_string(entry.file_size()) : "dir"));
  std::sort(out.begin(), out.end());
  return out;
}

std::string damaged(const std::string& reason) {
  return "C:\\QRB\\INSTALL\\LOGU001.BAK is damaged: " + reason + ". Program ended.\n";
}

class WorkCopyDamageTest : public FlowTest {
 public:
  void SetUp() override {
    FlowTest::SetUp();
    add_module({"X.DLL", "\\QRB\\DLL", false, "x base", "x new"});
    put_install_log(earlier());
  }
  static std::vector<LogRecord> earlier() {
    return {old_record("OLD.DLL", "\\QRB\\DLL", 1001, "D:\\ARCHIVE\\OLD.DLL")};
  }
  // `n` records of package `pak`, each of its own module.
  static std::vector<LogRecord> records_of(std::int32_t pak, int n, const std::string& stem) {
    std::vector<LogRecord> out;
    for (int i = 0; i < n; ++i) {
      std::string name = stem + std::to_string(i) + ".DLL";
      out.push_back(old_record(name, "\\QRB\\DLL", pak, "D:\\ARCHIVE\\" + name));
    }
    return out;
  }
};

TEST_F(WorkCopyDamageTest, RecordsNoRunCouldHaveWrittenAreDamage) {
  struct Case {
    const char* name;
    std::vector<LogRecord> records;
    std::string reason;
  };
  LogRecord empty = log_record("", "", 0);
  LogRecord unnamed = old_record("", "\\QRB\\DLL", 1234, "D:\\ARCHIVE\\X.DLL");
  std::vector<LogRecord> fifty_one = records_of(77, 51, "M");
  std::vector<LogRecord> spread = records_of(77, 50, "M");
  for (const LogRecord& r : records_of(78, 50, "N")) spread.push_back(r);
  spread.push_back(old_record("N50.DLL", "\\QRB\\DLL", 78, ""));
  const Case cases[] = {
      {"empty first record", {empty}, "its record 1 names no module"},
      {"unnamed record after a good one", {work_record("X.DLL"), unnamed},
       "its record 2 names no module"},
      {"51 records of one package", fifty_one, "it holds more than 50 records of package 77"},
      {"51 of the second package", spread, "it holds more than 50 records of package 78"},
  };
  for (const Case& c : cases) {
    box.put_file('C', work_rel, log_file(c.records));
    write_package();
    TreeSnapshot before = box.snapshot_all();
    RunResult r = box.run({"B:", "C:", "D:"});
    EXPECT_EQ(r.out, damaged(c.reason)) << c.name;
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(box.snapshot_all(), before) << c.name;
    EXPECT_EQ(calls_of(atrkit_calls()), std::vector<std::string>{}) << c.name;
  }
}

// Fifty records of each of two other packages are what two interrupted
// runs can leave: they are merged into the log with this run's record.
TEST_F(WorkCopyDamageTest, FiftyRecordsOfEachPackageAreWhatARunLeaves) {
  std::vector<LogRecord> left = records_of(77, 50, "M");
  for (const LogRecord& r : records_of(78, 50, "N")) left.push_back(r);
  box.put_file('C', work_rel, log_file(left));
  RunResult r = install();
  EXPECT_EQ(r.out, "ARCHIVING QRB 2.1 BASE MODULES TO D: ...\nPATCHING BASE MODULES...\n"
                   "Copying full-module X.DLL to QRB 2.1 system ...\nFix successfully applied.\n");
  std::vector<LogRecord> expected = earlier();
  expected.insert(expected.end(), left.begin(), left.end());
  expected.push_back(first_fix_record("X.DLL", "D:\\ARCHIVE\\X.DLL"));
  EXPECT_EQ(compare_records(expected, installed_log()), "");
  EXPECT_FALSE(box.exists('C', work_rel));
}

// A gigabyte of empty records, the count true to the size: the run reads
// the first record, not the file. The file is sparse, so it costs the disk
// nothing; the run's peak memory shows that it was not loaded.
TEST_F(WorkCopyDamageTest, GigabyteOfEmptyRecordsIsDamageAndNeverLoaded) {
  const std::uint64_t count = ((std::uint64_t{1} << 30) - 4) / sizeof(LogRecord);
  std::string header = log_file({}, static_cast<long long>(count));
  ASSERT_EQ(header.size(), 4u) << "the count must be stored as it is";
  box.put_file('C', work_rel, header);
  std::string host = box.host_path('C', work_rel);
  const std::uint64_t size = 4 + count * sizeof(LogRecord);
  ASSERT_EQ(truncate(host.c_str(), static_cast<off_t>(size)), 0);
  write_package();
  std::vector<std::string> tree_before = sizes_below(box.host_path('C'));
  std::string log_before = box.read_file('C', "QRB/INSTALL/LOGU001.QRB");

  // Until its exec a child's peak counts the test's own memory, which grows
  // with the test binary (and doubles under the sanitizers): a listing of
  // the same target, which reads no work copy, is the measure to beat.
  RunResult idle = box.run({"C:"});
  RunResult r = box.run({"B:", "C:", "D:"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, damaged("its record 1 names no module"));
  EXPECT_EQ(r.status, 0);
  EXPECT_LT(r.peak_rss_kib - idle.peak_rss_kib, 64 * 1024)
      << "the run held " << r.peak_rss_kib << " KiB, a listing " << idle.peak_rss_kib << " KiB";
  EXPECT_EQ(sizes_below(box.host_path('C')), tree_before);
  EXPECT_EQ(box.read_file('C', "QRB/INSTALL/LOGU001.QRB"), log_before);
  EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "x base");
  EXPECT_EQ(box.list_tree('D'), std::vector<std::string>{});
  struct stat st;
  ASSERT_EQ(stat(host.c_str(), &st), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), size);
}

}  // namespace
}  // namespace qrb_e2e
