// A back-out stages the copies it brings from diskettes in
// \QRB\INSTALL\BACKOUT. A module that the log names there (installed before
// the installer refused such packages) would be written over by staging
// and deleted when the back-out is then refused: the back-out is refused
// before it asks for a diskette, and nothing changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/flow_fixture.h"

namespace qrb_e2e {
namespace {

struct StagingCase {
  const char* name;
  std::vector<LogRecord> log;
  std::string out;
};

LogRecord on_diskette(const std::string& name, const std::string& dir, int pak) {
  LogRecord r = FlowTest::old_record(name, dir, pak, "A:\\ARCHIVE\\" + name, "", std::to_string(pak) + "VOL");
  r.base_size = 6;
  return r;
}

const std::string refused = "Package 1001 is not backed out; nothing was changed:\n";

const StagingCase staging_cases[] = {
    {"ItsOwnModuleLiesThere",
     {on_diskette("X.DLL", "\\QRB\\INSTALL\\BACKOUT", 1001), on_diskette("Y.DLL", "\\QRB\\DLL", 1001)},
     refused +
         "  X.DLL: its copy would be staged as C:\\QRB\\INSTALL\\BACKOUT\\X.DLL, which is a module of the log\n"},
    {"AnotherPackagesModuleLiesThere",
     {on_diskette("X.DLL", "\\QRB\\INSTALL\\backout", 1000), on_diskette("X.DLL", "\\QRB\\DLL", 1001),
      on_diskette("Y.DLL", "\\QRB\\DLL", 1001)},
     refused +
         "  X.DLL: its copy would be staged as C:\\QRB\\INSTALL\\BACKOUT\\X.DLL, which is a module of the log\n"},
};

class BackoutStagingTest : public FlowTest, public ::testing::WithParamInterface<StagingCase> {};

TEST_P(BackoutStagingTest, NeverStagesOverAModule) {
  const StagingCase& c = GetParam();
  set_volume_label(box.add_medium("vol1001"), "1001VOL");
  box.make_swappable('A', "vol1001");
  box.set_drive_options('A', "removable capacity=1474560");
  // The X.DLL copy would be proved and staged first; the Y.DLL copy then
  // fails its proof.
  box.put_file('A', "ARCHIVE/X.DLL", "x base");
  box.put_file('A', "ARCHIVE/Y.DLL", "y bas");
  box.put_file('C', "QRB/INSTALL/PAK1001.SHA",
               "qrb-module-sha 1\npackage 1001\n6 " + host_sha256("x base") + " 9 " + host_sha256("x at 1001") +
                   " X.DLL\n6 " + host_sha256("y base") + " 9 " + host_sha256("y at 1001") + " Y.DLL\n");
  put_install_log(c.log);
  box.put_file('C', "QRB/INSTALL/BACKOUT/X.DLL", "x at 1001");
  box.put_file('C', "QRB/DLL/X.DLL", "x at 1001");
  box.put_file('C', "QRB/DLL/Y.DLL", "y at 1001");
  TreeSnapshot before = box.snapshot_all();
  RunResult r = box.run_program(QRB_BIN_DIR "/qrbadm", {"backout", "C:", "1001"}, "\n\n");
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(box.snapshot_all(), before) << "a refused back-out changed a drive";
  RunResult dry = box.run_program(QRB_BIN_DIR "/qrbadm", {"backout", "--dry-run", "C:", "1001"});
  EXPECT_EQ(dry.out, "Package 1001 would not be backed out:\n" + c.out.substr(refused.size()));
  EXPECT_EQ(dry.status, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, BackoutStagingTest, ::testing::ValuesIn(staging_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace qrb_e2e
