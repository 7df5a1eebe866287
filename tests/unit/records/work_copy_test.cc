// The run owns its work copy: it reads LOGU001.BAK once, and each record it
// adds is written at once from the records in memory, whatever became of
// the file in between.
#include <gtest/gtest.h>

#include "record_files.h"

#include "fake_platform.h"
#include "records/install_log.h"
#include "records/tables.h"
#include "services/text_stream.h"

namespace qrb {
namespace {

using support::log_file;
using support::log_record;

// The directory of the modules these records name.
constexpr const char* dll = "\\QRB\\DLL";

class WorkCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tables_ = Installation{};
    fake_.add_drive('C', false);
    fake_.make_dir('C', "QRB/INSTALL");
  }
  std::string work_copy() const {
    const support::FakeFile* f = fake_.file('C', "QRB/INSTALL/LOGU001.BAK");
    return f == nullptr ? std::string() : f->content;
  }

  support::FakePlatform fake_;
  Installation tables_;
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
    fake_.put('C', "QRB/INSTALL/LOGU001.BAK", log_file({log_record("A.DLL", dll, 7)}));
    bool found = false;
    ASSERT_FALSE(load_log_copy("C:\\QRB\\INSTALL\\LOGU001.BAK", &tables_.log_copy, &found).ends());
    ASSERT_TRUE(found);
    ASSERT_FALSE(append_log_record(log_record("B.DLL", dll, 7), "C:", &tables_.log_copy).ends());
    if (c.touched) fake_.put('C', "QRB/INSTALL/LOGU001.BAK", c.on_disk_meanwhile);
    ASSERT_FALSE(append_log_record(log_record("C.DLL", dll, 7), "C:", &tables_.log_copy).ends());
    EXPECT_EQ(work_copy(), log_file({log_record("A.DLL", dll, 7), log_record("B.DLL", dll, 7),
                                     log_record("C.DLL", dll, 7)}))
        << c.name;
    EXPECT_EQ(fake_.output, "") << c.name;
    ASSERT_EQ(tables_.log_copy.size(), 3u) << c.name;
    EXPECT_EQ(field_text(tables_.log_copy[2].module_name), "C.DLL") << c.name;
  }
}

}  // namespace
}  // namespace qrb
