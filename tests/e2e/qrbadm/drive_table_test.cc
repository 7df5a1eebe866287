// qrbadm on a drive table it cannot use: every subcommand ends with the
// table's line on standard error and status 1 before it reads or changes
// anything, so that a script or a playbook never takes it for success;
// under --json the same line comes in a document on standard output.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "e2e/flow_fixture.h"

namespace qrb_e2e {
namespace {

struct TableCase {
  const char* name;
  void (*stage)(Sandbox& box);
  std::string line;  // the line on standard error; "%s" stands for the sandbox root
};

const TableCase table_cases[] = {
    {"Missing",
     [](Sandbox& box) { box.set_drives_env(box.root() + "/no-such-table"); },
     "Drive table %s/no-such-table: cannot be read (No such file or directory)\n"},
    {"Malformed",
     [](Sandbox& box) { box.set_drive_table_text("garbage line\n"); },
     "Drive table %s/drives.tab, line 1: expected a drive such as C: at the start, found "
     "\"garbage\"\n"},
};

const std::vector<std::vector<std::string>> subcommands = {
    {"status", "C:"},
    {"verify", "C:"},
    {"plan", "B:", "C:", "D:"},
    {"install", "B:", "C:", "D:"},
    {"backout", "C:", "1234"},
};

class AdmDriveTableTest : public FlowTest, public ::testing::WithParamInterface<TableCase> {};

TEST_P(AdmDriveTableTest, EverySubcommandFailsOnStandardErrorAndChangesNothing) {
  const TableCase& c = GetParam();
  manifest.entries.push_back(manifest_entry("X.DLL", "\\QRB\\DLL", 1234, 0, "X.PAT"));
  box.put_file('B', "X.DLL", "fresh");
  box.put_file('C', "QRB/DLL/X.DLL", "base");
  write_package();
  c.stage(box);
  std::string line = c.line;
  line.replace(line.find("%s"), 2, box.root());
  TreeSnapshot before = box.snapshot_all();
  for (bool json : {false, true}) {
    for (std::vector<std::string> args : subcommands) {
      std::string shown = args[0] + (json ? " --json" : "");
      if (json) args.insert(args.begin(), "--json");
      RunResult r = box.run_program(QRB_BIN_DIR "/qrbadm", args);
      // Under --json the line is a document's problem as well.
      EXPECT_EQ(r.out, json ? "{\n  \"problem\": " + nlohmann::json(line).dump() + "\n}\n" : "")
          << shown;
      EXPECT_EQ(r.err, line) << shown;
      EXPECT_EQ(r.status, 1) << shown;
    }
  }
  EXPECT_EQ(box.snapshot_all(), before);
}

// Questions about the program itself need no table.
TEST_P(AdmDriveTableTest, HelpAndVersionNeedNoTable) {
  GetParam().stage(box);
  for (const char* question : {"--help", "--version"}) {
    RunResult r = box.run_program(QRB_BIN_DIR "/qrbadm", {question});
    EXPECT_EQ(r.status, 0) << question;
    EXPECT_NE(r.out, "") << question;
    EXPECT_EQ(r.err, "") << question;
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, AdmDriveTableTest, ::testing::ValuesIn(table_cases),
                         [](const ::testing::TestParamInfo<TableCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace qrb_e2e
