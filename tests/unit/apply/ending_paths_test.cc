// The first-fix flow on a fixed archive disk, run in-process over the fake
// platform up to the point where a step ends the run: the step returns its
// ending, the loop stops at once on it, nothing after it changes a file,
// and the end of the run takes back the change note of a module it left as
// it was. X.DLL is patched and Y.DLL replaced whole, in that order.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apply/patch_loops.h"
#include "codec/installer_files.h"
#include "codec/log_record.h"
#include "codec/result_codes.h"
#include "fake_platform.h"
#include "record_files.h"
#include "records/run.h"
#include "records/tables.h"
#include "safeguard/archive.h"
#include "safeguard/change_note.h"
#include "safeguard/unrecorded_change.h"
#include "services/console.h"

namespace qrb {
namespace {

const std::string x_base = "X-BASE", x_new = "X-NEW-LEVEL";
const std::string y_base = "Y-BASE", y_new = "Y-REPLACEMENT";

const std::string save = "C:\\qrb\\atrkit X.DLL TEMPEA.EAS /S";
const std::string patch = "B:\\patch /Q /NOP -f:X.DLL /NOSUBDIRSEARCH X.PAT";
const std::string join = "C:\\QRB\\atrkit X.DLL TEMPEA.EAS /J";

const std::string archiving = "ARCHIVING QRB 2.1 BASE MODULES TO D: ...\nPATCHING BASE MODULES...\n";

struct Injection {
  support::FakeOp op;
  const char* path;  // nullptr: none
  int rc;
};

struct EndingCase {
  const char* name;
  Injection injection;
  bool patch_tool_fails;
  bool attribute_tool;
  const char* answers;
  std::string output;                    // the whole transcript, ending last
  std::string ending;                    // the ending's lines alone
  std::vector<std::string> commands;     // every tool the run started
  std::vector<std::string> recorded;     // the modules LOGU001.BAK names
  std::vector<std::string> archived;     // the copies in D:\ARCHIVE
  bool note_after_return;                // LOGU001.CHG stands when the step returns
  bool note_at_end;                      // and when the run has ended
  std::string x_after, y_after;          // the modules when the run has ended
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class EndingPathsTest : public ::testing::TestWithParam<EndingCase> {
 protected:
  void SetUp() override {
    fake_.add_drive('B', false);
    fake_.add_drive('C', false);
    fake_.add_drive('D', false);
    fake_.put('B', "patch.exe", "tool");
    fake_.put('B', "X.PAT", "patch");
    fake_.put('B', "Y.DLL", y_new);
    fake_.put('C', "QRB/DLL/X.DLL", x_base);
    fake_.put('C', "QRB/DLL/Y.DLL", y_base);
    fake_.make_dir('C', "QRB/INSTALL");
    fake_.make_dir('D', "ARCHIVE");
    add_module(0, "X.DLL", x_base, x_new, 'Y');
    add_module(1, "Y.DLL", y_base, y_new, 'N');
    run_.archive_is_fixed = true;
  }

  void add_module(std::size_t i, const char* name, const std::string& base,
                  const std::string& level, char apply_patch) {
    run_.tables.manifest_header.entry_count = static_cast<std::uint32_t>(i + 1);
    run_.tables.manifest_header.level_sizes[i] = static_cast<std::int32_t>(level.size());
    set_field(run_.tables.manifest_entries[i].module_name, name);
    run_.tables.manifest_entries[i].pak_num = 1234;
    LogRecord record = support::log_record(name, "\\QRB\\DLL", 1234);
    record.base_size = static_cast<std::uint32_t>(base.size());
    record.apply_patch = apply_patch;
    if (apply_patch == 'Y') set_field(record.patchname, "X.PAT");
    run_.work.first_fix.push_back(record);
    run_.work.at_new_level.push_back(false);
  }

  // The archive phase and the patch loop as the run sequence chains them.
  Ending first_fix_flow() {
    if (Ending ending = archive_phase(&run_); ending.ends()) return ending;
    return first_fix_patch_loop(&run_);
  }

  std::vector<std::string> recorded_modules() const {
    std::vector<std::string> names;
    const support::FakeFile* work = fake_.file('C', "QRB/INSTALL/LOGU001.BAK");
    if (work == nullptr) return names;
    for (const LogRecord& record : support::parse_log_file(work->content).records)
      names.push_back(field_text(record.module_name));
    return names;
  }

  std::vector<std::string> archived_copies() const {
    std::vector<std::string> names;
    for (const auto& [path, file] : fake_.medium('D')->files)
      if (path.rfind("ARCHIVE/", 0) == 0) names.push_back(path.substr(8));
    return names;
  }

  support::FakePlatform fake_;
  qrb::Run run_{"B:", "C:", "D:"};
};

TEST_P(EndingPathsTest, TheStepThatEndsReturnsItsLinesAndNothingChangesAfterIt) {
  const EndingCase& c = GetParam();
  if (c.attribute_tool) fake_.put('C', "QRB/ATRKIT.EXE", "tool");
  if (c.injection.path != nullptr) fake_.inject(c.injection.op, c.injection.path, c.injection.rc);
  fake_.input = c.answers;
  fake_.on_command = [this, &c](const std::string& line) {
    if (line != patch) return 0;
    if (c.patch_tool_fails) return 1;
    fake_.put('C', "QRB/DLL/X.DLL", x_new);
    return 0;
  };

  support::StepEnd end = support::run_until_end(&fake_, [this] { return first_fix_flow(); });
  const bool note_on_return = fake_.file('C', "QRB/INSTALL/LOGU001.CHG") != nullptr;
  leave_note_of_unchanged_module(&run_.notes);

  EXPECT_TRUE(end.ended);
  EXPECT_EQ(end.ending, c.ending);
  EXPECT_EQ(end.output, c.output);
  EXPECT_EQ(fake_.commands, c.commands);
  EXPECT_EQ(recorded_modules(), c.recorded);
  EXPECT_EQ(archived_copies(), c.archived);
  EXPECT_EQ(note_on_return, c.note_after_return);
  // A module that the run left at its level from before has no note left;
  // one that it changed and could not record keeps it for the next run.
  EXPECT_EQ(fake_.file('C', "QRB/INSTALL/LOGU001.CHG") != nullptr, c.note_at_end);
  EXPECT_EQ(fake_.file('C', "QRB/DLL/X.DLL")->content, c.x_after);
  EXPECT_EQ(fake_.file('C', "QRB/DLL/Y.DLL")->content, c.y_after);
}

const std::string attribute_question =
    "                       **WARNING**\n"
    "ATRKIT.EXE not found at C:\\qrb\\atrkit.exe.\n"
    "If file, X.DLL, has Extended Attributes.\n"
    "They will be discarded if you continue.\n"
    "Enter y/Y to continue, or anything else to end program.\n";

const EndingCase ending_cases[] = {
    {"PatchToolFails", {support::FakeOp::copy_to, nullptr, 0}, true, true, "",
     archiving + "PATCHING X.DLL ... \nExecution of PATCH.EXE terminated prematurely. Program ended.\n",
     "Execution of PATCH.EXE terminated prematurely. Program ended.\n", {save, patch}, {}, {"X.DLL"},
     true, false, x_base, y_base},
    {"ArchiveCopyOfTheSecondModuleFails",
     {support::FakeOp::copy_to, "D:\\ARCHIVE\\Y.DLL", rc_disk_full}, false, true, "",
     archiving + "PATCHING X.DLL ... \n"
                 "There is no space left on drive D:.\n"
                 "Path D:\\ARCHIVE\\Y.DLL not Found. Program ended.\n",
     "There is no space left on drive D:.\nPath D:\\ARCHIVE\\Y.DLL not Found. Program ended.\n",
     {save, patch}, {"X.DLL"}, {"X.DLL"}, false, false, x_new, y_base},
    {"ReplacementCopyFails", {support::FakeOp::copy_to, "C:\\QRB\\DLL\\Y.DLL", rc_disk_full}, false,
     true, "",
     archiving + "PATCHING X.DLL ... \n"
                 "Copying full-module Y.DLL to QRB 2.1 system ...\n"
                 "There is no space left on drive C:.\n"
                 "Could not copy replacement module, Y.DLL , to QRB 2.1 system. Program ended.\n",
     "There is no space left on drive C:.\n"
     "Could not copy replacement module, Y.DLL , to QRB 2.1 system. Program ended.\n",
     {save, patch}, {"X.DLL"}, {"X.DLL", "Y.DLL"}, true, false, x_new, y_base},
    {"AttributeToolQuestionRefused", {support::FakeOp::copy_to, nullptr, 0}, false, false, "n\n",
     archiving + attribute_question, "", {}, {}, {"X.DLL"}, false, false, x_base, y_base},
    {"RecordOfTheFirstModuleCannotBeWritten",
     {support::FakeOp::commit, "C:\\QRB\\INSTALL\\LOGU001.BAK", rc_disk_full}, false, true, "",
     archiving + "PATCHING X.DLL ... \n"
                 "The module X.DLL was changed but could not be recorded in "
                 "C:\\QRB\\INSTALL\\LOGU001.BAK (error 112, the disk is full).\n"
                 "Program ended.\n",
     "The module X.DLL was changed but could not be recorded in "
     "C:\\QRB\\INSTALL\\LOGU001.BAK (error 112, the disk is full).\nProgram ended.\n",
     {save, patch}, {}, {"X.DLL"}, true, true, x_new, y_base},
};

INSTANTIATE_TEST_SUITE_P(FirstFixFlow, EndingPathsTest, ::testing::ValuesIn(ending_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace qrb
