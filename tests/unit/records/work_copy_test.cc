// The run owns its work copy: it reads LOGU001.BAK once, and each record it
// adds is written at once from the records in memory, whatever became of
// the file in between.
#include <gtest/gtest.h>

#include "log_bytes.h"

#include "fake_platform.h"
#include "records/install_log.h"
#include "records/tables.h"
#include "services/text_stream.h"

namespace qrb {
namespace {

using support::log_bytes;

LogRecord record(const char* name, std::int32_t pak) {
  LogRecord r{};
  set_field(r.module_name, name);
  set_field(r.pathname, "\\QRB\\DLL");
  r.pak_num = pak;
  return r;
}

class WorkCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_tables();
    fake_.add_drive('C', false);
    fake_.make_dir('C', "QRB/INSTALL");
  }
  void TearDown() override { reset_tables(); }
  std::string work_copy() const {
    const support::FakeFile* f = fake_.file('C', "QRB/INSTALL/LOGU001.BAK");
    return f == nullptr ? std::string() : f->content;
  }

  support::FakePlatform fake_;
};

TEST_F(WorkCopyTest, EachAppendWritesTheRecordsReadAtTheStartAndThoseAddedSince) {
  const struct {
    const char* name;
    bool touched;  // false: the file stays as written
    std::string on_disk_meanwhile;
  } cases[] = {
      {"untouched", false, ""},
      {"damaged behind the run's back", true, std::string("\x05\x00\x00\x00garbage", 11)},
      {"emptied", true, ""},
  };
  for (const auto& c : cases) {
    SetUp();
    fake_.put('C', "QRB/INSTALL/LOGU001.BAK", log_bytes({record("A.DLL", 7)}));
    ASSERT_TRUE(load_log_copy("C:\\QRB\\INSTALL\\LOGU001.BAK"));
    append_log_record(record("B.DLL", 7), "C:");
    if (c.touched) fake_.put('C', "QRB/INSTALL/LOGU001.BAK", c.on_disk_meanwhile);
    append_log_record(record("C.DLL", 7), "C:");
    EXPECT_EQ(work_copy(), log_bytes({record("A.DLL", 7), record("B.DLL", 7), record("C.DLL", 7)})) << c.name;
    EXPECT_EQ(fake_.output, "") << c.name;
    ASSERT_EQ(log_copy.size(), 3u) << c.name;
    EXPECT_EQ(field_text(log_copy[2].module_name), "C.DLL") << c.name;
  }
}

}  // namespace
}  // namespace qrb
