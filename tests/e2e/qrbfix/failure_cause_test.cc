// The safeguard steps' failure messages keep their words, and where the
// result code tells the real cause, one line before them names it: a module
// that is no regular file is not "in use", and a full archive disk is not a
// path that was not found.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <functional>
#include <string>

#include "e2e/flow_fixture.h"

namespace qrb_e2e {
namespace {

// What stands at the module's name instead of a file. False: the host
// does not let the test make it.
struct NotAFile {
  const char* name;
  std::function<bool(const std::string& host_path)> make;
};

const NotAFile not_files[] = {
    {"Fifo", [](const std::string& p) { return mkfifo(p.c_str(), 0644) == 0; }},
    {"Directory", [](const std::string& p) { return mkdir(p.c_str(), 0755) == 0; }},
    {"CharacterDevice",
     [](const std::string& p) { return mknod(p.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0; }},
};

// The three places that open a module before its safeguard copy.
struct OpeningStep {
  const char* name;
  std::string archive;
  std::string answers;
  bool refix;
  std::string before;  // output up to the failure
  std::string failure;  // %s: the module path
};

const OpeningStep opening_steps[] = {
    {"FirstFixFixedDisk", "D:", "", false,
     "ARCHIVING QRB 2.1 BASE MODULES TO D: ...\nPATCHING BASE MODULES...\n",
     "Cannot open %s. File may be in use. Program ended.\n"},
    {"FirstFixDiskette", "A:", "\n", false,
     "ARCHIVING BASE QRB 2.1 MODULES TO DISKETTE ...\n"
     "Place ARCHIVE/BACKUP diskette in A: drive and press any key to continue\n",
     "Cannot open, %s. File may be in use. Program ended.\n"},
    {"RefixBackup", "D:", "n\n", true,
     "BACKING-UP CURRENT FILE(S) to D:\nPATCHING BASE QRB 2.1 MODULE(S) ...\n",
     "Current module, %s, could not be opened."
     "You will not be able to back level to this module if you continue.\n"
     "Type Y to continue, any other key to end program:\n"},
};

struct NotAFileCase {
  NotAFile module;
  OpeningStep step;
};

std::vector<NotAFileCase> not_a_file_cases() {
  std::vector<NotAFileCase> cases;
  for (const NotAFile& module : not_files)
    for (const OpeningStep& step : opening_steps) cases.push_back({module, step});
  return cases;
}

class NotAFileTest : public FlowTest, public ::testing::WithParamInterface<NotAFileCase> {};

TEST_P(NotAFileTest, IsNamedAsNoRegularFileBeforeTheMessage) {
  plan_check = false;  // a snapshot of the drives would block on the FIFO
  const NotAFileCase& c = GetParam();
  if (c.step.refix) {
    put_install_log({old_record("X.DLL", "\\QRB\\DLL", 1001, "D:\\ARCHIVE\\X.DLL")});
    box.put_file('D', "ARCHIVE/X.DLL", "x base");
  }
  box.add_drive('A', "removable capacity=1474560");
  add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1234"}, c.step.refix ? 1002 : 1234,
             'B', false);
  box.make_dir('C', "QRB/DLL");
  if (!c.module.make(box.host_path('C', "QRB/DLL/X.DLL")))
    GTEST_SKIP() << "the host does not let this test make a " << c.module.name;

  RunResult r = install(c.step.answers, c.step.archive);

  std::string failure = c.step.failure;
  failure.replace(failure.find("%s"), 2, "C:\\QRB\\DLL\\X.DLL");
  EXPECT_EQ(r.out, c.step.before +
                       "C:\\QRB\\DLL\\X.DLL is not a regular file, or this user may not read it.\n" +
                       failure);
  EXPECT_TRUE(calls_of(patch_calls()).empty());
  EXPECT_FALSE(box.exists('C', "QRB/INSTALL/LOGU001.BAK"));
  EXPECT_FALSE(box.exists('D', "BACKUP/X.DLL"));
}

INSTANTIATE_TEST_SUITE_P(Cases, NotAFileTest, ::testing::ValuesIn(not_a_file_cases()),
                         [](const ::testing::TestParamInfo<NotAFileCase>& param_info) {
                           return std::string(param_info.param.module.name) +
                                  param_info.param.step.name;
                         });

// D: is a 64 KiB file system, mounted in a mount namespace of the
// installer's own, so that a 200000-byte copy meets a full disk. The
// manifest announces no archive bytes, so the space test lets the run in.
class FullArchiveDiskTest : public FlowTest {
 public:
  RunResult install_on_full_disk(const std::string& answers) {
    write_package();
    std::string script = "mount -t tmpfs -o size=64k qrbfull '" + box.host_path('D') +
                         "' || exit 99\nexec '" + std::string(QRB_BIN_DIR) +
                         "/qrbfix' B: C: D:\n";
    return box.run_program("/usr/bin/unshare", {"-m", "--propagation", "private", "/bin/sh", "-c",
                                                script},
                           answers);
  }
  static bool unavailable(const RunResult& r) { return r.status == 99 || r.out.empty(); }
  const std::string module = std::string(200000, 'm');
};

TEST_F(FullArchiveDiskTest, FirstFixArchiveCopyNamesTheFullDisk) {
  add_module({"X.DLL", "\\QRB\\DLL", true, module, "x at 1234"});

  RunResult r = install_on_full_disk("");

  if (unavailable(r)) GTEST_SKIP() << "no private tmpfs for D: here: " << r.err;
  EXPECT_EQ(r.out, "ARCHIVING QRB 2.1 BASE MODULES TO D: ...\nPATCHING BASE MODULES...\n"
                   "There is no space left on drive D:.\n"
                   "Path D:\\ARCHIVE\\X.DLL not Found. Program ended.\n");
  EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), module);
  EXPECT_TRUE(calls_of(patch_calls()).empty());
  EXPECT_FALSE(box.exists('C', "QRB/INSTALL/LOGU001.BAK"));
}

TEST_F(FullArchiveDiskTest, RefixBackupNamesTheFullDisk) {
  put_install_log({old_record("X.DLL", "\\QRB\\DLL", 1001, "D:\\ARCHIVE\\X.DLL")});
  box.put_file('C', "QRB/DLL/X.DLL", module);
  add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1002"}, 1002, 'B', false);

  RunResult r = install_on_full_disk("n\n");

  if (unavailable(r)) GTEST_SKIP() << "no private tmpfs for D: here: " << r.err;
  EXPECT_EQ(r.out, "BACKING-UP CURRENT FILE(S) to D:\nPATCHING BASE QRB 2.1 MODULE(S) ...\n"
                   "There is no space left on drive D:.\n"
                   "Could not copy current module to D:\\BACKUP\\X.DLL Drive not ready.\n"
                   "You will not be able to back level to this module if you continue.\n"
                   "Type Y to continue, any other key to end program:\n");
  EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), module);
  EXPECT_TRUE(calls_of(patch_calls()).empty());
}

}  // namespace
}  // namespace qrb_e2e
