// Bringing a re-fixed module back to its base level over the fake platform:
// the archived copy is checked until it is there at base level (the user
// fixes it meanwhile, or ends the run), on a diskette that is asked for by
// its volume name, and only then copied over the module.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "codec/log_record.h"
#include "fake_platform.h"
#include "records/run.h"
#include "records/tables.h"
#include "safeguard/restore.h"

namespace qrb {
namespace {

const std::string warning_21 = std::string(21, ' ') + "**WARNING**\n";
const std::string warning_26 = std::string(26, ' ') + "**WARNING**\n";
const std::string fixed_remedy =
    "Copy the QRB 2.1 GA level file, X.DLL, to D:\\ARCHIVE\\X.DLL.\n"
    "If you can open another QRB session, perform the copy, then return to\n"
    "this session and enter any key except Q to continue. Enter Q to end program.\n";

struct RestoreCase {
  const char* name;
  const char* archive_path;        // the oldest record's
  const char* copy_at_start;       // nullptr: no copy there
  const char* answers;
  bool copy_fixed_when_asked;      // the user puts the base level in place at the first question
  bool ends;                       // the run ends instead of restoring
  std::string output;
};

class RestoreTest : public ::testing::TestWithParam<RestoreCase> {
 protected:
  void SetUp() override {
    fake_.add_drive('A', true, 1474560);
    fake_.add_drive('B', false);
    fake_.add_drive('C', false);
    fake_.add_drive('D', false);
    fake_.put('C', "QRB/DLL/X.DLL", "NEWER LEVEL");
    // The change note goes here just before the module changes.
    fake_.make_dir('C', "QRB/INSTALL");
  }

  support::FakePlatform fake_;
};

TEST_P(RestoreTest, TheArchivedCopyIsCheckedUntilItCanBeRestored) {
  const RestoreCase& c = GetParam();
  std::string archive(c.archive_path);
  char drive = archive[0];
  std::string host_path = "ARCHIVE/X.DLL";
  if (c.copy_at_start != nullptr) fake_.put(drive, host_path, c.copy_at_start);
  if (c.copy_fixed_when_asked)
    fake_.on_read = [this, drive, host_path] {
      if (fake_.output.find("Enter Q to end program") != std::string::npos) fake_.put(drive, host_path, "BASE");
    };
  fake_.input = c.answers;

  LogRecord record{}, oldest{}, newest{};
  set_field(record.module_name, "X.DLL");
  set_field(record.pathname, "\\QRB\\DLL");
  record.base_size = 4;
  set_field(oldest.archive_path, archive);
  set_field(newest.archive_volume, "1234VOL");
  const ModuleHistory history{oldest, newest};
  const qrb::Run run{"B:", "C:", "D:"};
  ChangeNotes notes;

  support::StepEnd ending = support::run_until_end(&fake_, [&] {
    if (Ending step = restore_base_module(record, history, run, &notes); step.ends()) return step;
    // Returned: the module is back at its base level.
    fake_.write_console(fake_.file('C', "QRB/DLL/X.DLL")->content);
    return Ending();
  });

  EXPECT_EQ(ending.ended, c.ends);
  EXPECT_EQ(ending.output, c.output);
}

const RestoreCase restore_cases[] = {
    {"AtBaseLevel", "D:\\ARCHIVE\\X.DLL", "BASE", "", false, false, "BASE"},
    {"WrongSizeCopiedAgainByTheUser", "D:\\ARCHIVE\\X.DLL", "BASE+1", "c\n", true, false,
     warning_26 + "File at, D:\\ARCHIVE\\X.DLL, is not QRB 2.1 GA level of X.DLL\n" + fixed_remedy + "BASE"},
    {"MissingAndTheUserEnds", "D:\\ARCHIVE\\X.DLL", nullptr, "q\n", false, true,
     warning_21 + "Archived base QRB 2.1 module, D:\\ARCHIVE\\X.DLL, does not exist.\n"
                  "Cannot install fix.\n" +
         fixed_remedy + "Program ended.\n"},
    {"MissingUntilTheInputEnds", "D:\\ARCHIVE\\X.DLL", nullptr, "c\n", false, true,
     warning_21 + "Archived base QRB 2.1 module, D:\\ARCHIVE\\X.DLL, does not exist.\nCannot install fix.\n" +
         fixed_remedy + warning_21 +
         "Archived base QRB 2.1 module, D:\\ARCHIVE\\X.DLL, does not exist.\nCannot install fix.\n" +
         fixed_remedy + "Program ended.\n"},
    {"OnADisketteAskedForByItsVolume", "A:\\ARCHIVE\\X.DLL", "BASE+1", "\nc\n", true, false,
     "Please place ARCHIVE diskette for, X.DLL, in drive A:.\n"
     "This should have volume name, 1234VOL. Press any key when ready.\n" +
         warning_21 + "File at, A:\\ARCHIVE\\X.DLL, is not QRB 2.1 GA level of X.DLL\n"
                      "Insert diskette that contains the GA level of X.DLL at A:\\ARCHIVE\\X.DLL.\n"
                      "Enter Q to end program, or any other key to continue.\n"
                      "BASE"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RestoreTest, ::testing::ValuesIn(restore_cases),
                         [](const ::testing::TestParamInfo<RestoreCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace qrb
