// Patching a module over the fake platform, in the first-fix and the re-fix
// form: the tools run in the module's directory with its attributes saved
// and restored around the patch tool, each form words its messages its own
// way, and the patch tool's result is checked against the new level.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apply/patch.h"
#include "codec/log_record.h"
#include "fake_platform.h"
#include "records/tables.h"

namespace qrb {
namespace {

enum class Tool { patches, leaves_wrong_size };

struct PatchCase {
  const char* name;
  Form form;
  bool patch_file;   // X.PAT on the package
  bool attribute_tool;
  Tool tool;
  const char* answers;
  bool ends;
  std::string output;
  std::vector<std::string> commands;
};

const std::string save = "C:\\qrb\\atrkit X.DLL TEMPEA.EAS /S";
const std::string patch = "B:\\patch /Q /NOP -f:X.DLL /NOSUBDIRSEARCH X.PAT";
const std::string join = "C:\\QRB\\atrkit X.DLL TEMPEA.EAS /J";

class PatchFormsTest : public ::testing::TestWithParam<PatchCase> {
 protected:
  void SetUp() override {
    fake_.add_drive('B', false);
    fake_.add_drive('C', false);
    fake_.put('B', "patch.exe", "tool");
    fake_.put('C', "QRB/DLL/X.DLL", "BASE");
    // The change note goes here just before the module changes.
    fake_.make_dir('C', "QRB/INSTALL");
    tables_.manifest_header.entry_count = 1;
    tables_.manifest_header.level_sizes[0] = 9;
    set_field(tables_.manifest_entries[0].module_name, "X.DLL");
  }

  support::FakePlatform fake_;
  Installation tables_;
};

TEST_P(PatchFormsTest, ToolsRunInTheModulesDirectoryAndEachFormSaysItsOwnLines) {
  const PatchCase& c = GetParam();
  if (c.patch_file) fake_.put('B', "X.PAT", "patch");
  if (c.attribute_tool) fake_.put('C', "QRB/ATRKIT.EXE", "tool");
  fake_.input = c.answers;
  // The tools' effects: the attribute tool saves into TEMPEA.EAS and takes
  // it back, the patch tool rewrites the module, both in the directory that
  // the installer made current.
  fake_.on_command = [this, &c](const std::string& line) {
    if (line == save) fake_.put('C', "QRB/DLL/TEMPEA.EAS", "attrs");
    if (line == join) fake_.medium('C')->files.erase("QRB/DLL/TEMPEA.EAS");
    if (line == patch) {
      std::unique_ptr<File> file;
      if (fake_.open_replace("X.DLL", &file) != 0) return 1;
      std::string level = c.tool == Tool::patches ? "NEW LEVEL" : "NEW";
      file->write(level.data(), level.size());
      file->commit();
    }
    return 0;
  };
  LogRecord record{};
  set_field(record.module_name, "X.DLL");
  set_field(record.pathname, "\\QRB\\DLL");
  set_field(record.patchname, "X.PAT");

  ChangeNotes notes;
  support::StepEnd ending = support::run_until_end(&fake_, [&] {
    if (Ending step = patch_module(tables_, record, "B:", "C:", c.form, &notes); step.ends()) return step;
    // Returned: what the module's directory holds, and the commands run.
    std::string after;
    for (const auto& [path, file] : fake_.medium('C')->files)
      if (path.rfind("QRB/DLL/", 0) == 0) after += "[" + path + "=" + file.content + "]";
    for (const std::string& line : fake_.commands) after += "[" + line + "]";
    fake_.write_console(after);
    return Ending();
  });

  // A patched module is at its new level, with the patch file beside it,
  // and the attributes' hold file is gone again.
  std::string after = "[QRB/DLL/X.DLL=NEW LEVEL][QRB/DLL/X.PAT=patch]";
  for (const std::string& line : c.commands) after += "[" + line + "]";
  EXPECT_EQ(ending.ended, c.ends);
  EXPECT_EQ(ending.output, c.output + (c.ends ? "" : after));
}

const PatchCase patch_cases[] = {
    {"FirstFixPatched", Form::first_fix, true, true, Tool::patches, "", false, "PATCHING X.DLL ... \n",
     {save, patch, join}},
    {"RefixPatched", Form::refix, true, true, Tool::patches, "", false, "PATCHING X.DLL ...\n",
     {save, patch, join}},
    {"FirstFixWithoutAttributeTool", Form::first_fix, true, false, Tool::patches, "y\n", false,
     "                       **WARNING**\n"
     "ATRKIT.EXE not found at C:\\qrb\\atrkit.exe.\n"
     "If file, X.DLL, has Extended Attributes.\n"
     "They will be discarded if you continue.\n"
     "Enter y/Y to continue, or anything else to end program.\n"
     "PATCHING X.DLL ... \n",
     {patch}},
    {"RefixWithoutAttributeTool", Form::refix, true, false, Tool::patches, "n\n", true,
     "**       WARNING    **\n"
     "ATRKIT.EXE not found at C:\\qrb\\atrkit.exe\n"
     "If the file, X.DLL, has Extended Attributes.\n"
     "They will be discarded if you continue.\n"
     "Enter y/Y to continue, or anything else to end program.\n",
     {}},
    {"FirstFixWithoutPatchFile", Form::first_fix, false, true, Tool::patches, "", true,
     "                     **WARNING**\n"
     "Patch file, B:\\X.PAT, does not exist.Cannot install fix. Program ended.\n",
     {}},
    {"RefixWithoutPatchFile", Form::refix, false, true, Tool::patches, "", true,
     "New patch, B:\\X.PAT, does not exist.\n"
     "Could not copy new patch to QRB 2.1 system. Program ended. \n",
     {}},
    {"ToolLeavesAnotherLevel", Form::refix, true, true, Tool::leaves_wrong_size, "", true,
     "PATCHING X.DLL ...\n"
     "PATCH.EXE left C:\\QRB\\DLL\\X.DLL with 3 bytes; its new level has 9.\n"
     "Execution of PATCH.EXE terminated prematurely. Program ended.\n",
     {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, PatchFormsTest, ::testing::ValuesIn(patch_cases),
                         [](const ::testing::TestParamInfo<PatchCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace qrb
