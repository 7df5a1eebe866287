// LOGU001.QRB and LOGU001.BAK that are there but cannot be read: a
// directory in the file's place, a link that leads nowhere or off the
// drive, a link that loops, a file the user may not read. Only a log that
// is not there at all is no log; every other failure ends the run before
// anything changes, naming the file and the error, and the listing says the
// same instead of looking empty. A work copy that could not be written at
// the end stops the run before it changes a module, too.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e/flow_fixture.h"

namespace qrb_e2e {
namespace {

namespace fs = std::filesystem;

const char* const log_rel = "QRB/INSTALL/LOGU001.QRB";
const char* const work_rel = "QRB/INSTALL/LOGU001.BAK";

std::string unreadable(const std::string& file, int rc) {
  const char* meaning = rc == 2   ? ", the file does not exist"
                        : rc == 3 ? ", the directory does not exist"
                        : rc == 5 ? ", access is denied"
                                  : "";
  return "C:\\QRB\\INSTALL\\" + file + " cannot be read (error " + std::to_string(rc) + meaning +
         "). Program ended.\n";
}

class LogAccessTest : public FlowTest {
 public:
  void SetUp() override {
    FlowTest::SetUp();
    add_module({"X.DLL", "\\QRB\\DLL", false, "x base", "x new"});
  }

  // The earlier records that a run which took the log for none would lose.
  std::vector<LogRecord> earlier() const {
    return {old_record("OLD.DLL", "\\QRB\\DLL", 1001, "D:\\ARCHIVE\\OLD.DLL")};
  }
};

struct AccessCase {
  const char* name;
  std::function<void(LogAccessTest*)> setup;
  std::string output;  // of the install and, for the log, of the listing
};

class UnreadableLog : public LogAccessTest, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(UnreadableLog, EndsTheRunBeforeAnythingChanges) {
  GetParam().setup(this);
  write_package();
  TreeSnapshot before = box.snapshot_all();
  RunResult r = box.run({"B:", "C:", "D:"});
  EXPECT_EQ(r.out, GetParam().output);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(box.snapshot_all(), before);
  EXPECT_EQ(calls_of(atrkit_calls()), std::vector<std::string>{});
}

// An entry that is a symbolic link is read through it, inside the drive:
// a link to a host path off the drive means a path on the drive that is
// not there.
const AccessCase unreadable_cases[] = {
    {"LogIsADirectory",
     [](LogAccessTest* t) {
       t->box.make_dir('C', log_rel);
       t->box.put_file('C', std::string(log_rel) + "/OLD", log_file(t->earlier()));
     },
     unreadable("LOGU001.QRB", 5)},
    {"LogLinksOffTheDrive",
     [](LogAccessTest* t) {
       write_host_file(t->box.root() + "/elsewhere/LOGU001.QRB", log_file(t->earlier()));
       t->box.link('C', log_rel, t->box.root() + "/elsewhere/LOGU001.QRB");
     },
     unreadable("LOGU001.QRB", 2)},
    {"LogLinksNowhere",
     [](LogAccessTest* t) { t->box.link('C', log_rel, "LOGU001.OLD"); },
     unreadable("LOGU001.QRB", 2)},
    {"LogLinksUpAndOffTheDrive",
     [](LogAccessTest* t) {
       write_host_file(t->box.root() + "/LOGU001.QRB", log_file(t->earlier()));
       t->box.link('C', log_rel, "../../../LOGU001.QRB");
     },
     unreadable("LOGU001.QRB", 2)},
    {"LogLinksToItself",
     [](LogAccessTest* t) { t->box.link('C', log_rel, "LOGU001.QRB"); },
     unreadable("LOGU001.QRB", 3)},
    {"LogLinksIntoAFile",
     [](LogAccessTest* t) {
       t->box.put_file('C', "QRB/INSTALL/PLAIN", "a file");
       t->box.link('C', log_rel, "PLAIN/LOGU001.QRB");
     },
     unreadable("LOGU001.QRB", 3)},
    {"WorkCopyIsADirectory",
     [](LogAccessTest* t) {
       t->put_install_log(t->earlier());
       t->box.make_dir('C', work_rel);
     },
     unreadable("LOGU001.BAK", 5)},
    {"WorkCopyLinksOffTheDrive",
     [](LogAccessTest* t) {
       t->put_install_log(t->earlier());
       write_host_file(t->box.root() + "/elsewhere/LOGU001.BAK",
                       log_file({t->work_record("X.DLL")}));
       t->box.link('C', work_rel, t->box.root() + "/elsewhere/LOGU001.BAK");
     },
     unreadable("LOGU001.BAK", 2)},
    {"WorkCopyLinksNowhere",
     [](LogAccessTest* t) {
       t->put_install_log(t->earlier());
       t->box.link('C', work_rel, "LOGU001.GONE");
     },
     unreadable("LOGU001.BAK", 2)},
};

INSTANTIATE_TEST_SUITE_P(Cases, UnreadableLog, ::testing::ValuesIn(unreadable_cases),
                         [](const ::testing::TestParamInfo<AccessCase>& param_info) {
                           return param_info.param.name;
                         });

TEST_F(LogAccessTest, ListingNamesALogThatCannotBeRead) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string output;
  };
  const Case cases[] = {
      {"directory", [this] { box.make_dir('C', log_rel); }, unreadable("LOGU001.QRB", 5)},
      {"link off the drive",
       [this] {
         write_host_file(box.root() + "/elsewhere/LOGU001.QRB", log_file(earlier()));
         box.link('C', log_rel, box.root() + "/elsewhere/LOGU001.QRB");
       },
       unreadable("LOGU001.QRB", 2)},
      {"link to itself", [this] { box.link('C', log_rel, "LOGU001.QRB"); }, unreadable("LOGU001.QRB", 3)},
      {"no entry at all", [] {}, "Log file, LOGU001.QRB, does not exist. Program ended.\n"},
  };
  for (const Case& c : cases) {
    fs::remove_all(box.host_path('C', log_rel));
    c.setup();
    RunResult r = box.run({"C:"});
    EXPECT_EQ(r.out, c.output) << c.name;
    EXPECT_EQ(r.status, 0) << c.name;
  }
}

// The installer as the unprivileged user nobody, on a tree that user may
// change, with a log that only its owner may read.
class UnprivilegedLogTest : public LogAccessTest {
 public:
  void SetUp() override {
    LogAccessTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the installer as another user";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv";
    put_install_log(earlier());
    write_package();
    open_tree_to_everyone();
    chmod(box.host_path('C', log_rel).c_str(), 0600);
  }

  void open_tree_to_everyone() {
    std::error_code ec;
    fs::permissions(box.root(), fs::perms::all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(box.root(), ec); !ec && it != fs::end(it);
         it.increment(ec))
      if (!it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::all, fs::perm_options::add);
  }

  RunResult run_as_nobody(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                     std::string(QRB_BIN_DIR) + "/qrbfix"};
    argv.insert(argv.end(), args.begin(), args.end());
    return box.run_program("/usr/bin/setpriv", argv);
  }
};

TEST_F(UnprivilegedLogTest, LogThatMayNotBeReadEndsTheRunAndTheListing) {
  TreeSnapshot before = box.snapshot_all();
  RunResult r = run_as_nobody({"B:", "C:", "D:"});
  EXPECT_EQ(r.out, unreadable("LOGU001.QRB", 5));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(box.snapshot_all(), before);
  RunResult listed = run_as_nobody({"C:"});
  EXPECT_EQ(listed.out, unreadable("LOGU001.QRB", 5));
  EXPECT_EQ(listed.status, 0);
}

TEST_F(UnprivilegedLogTest, InstallDirectoryThatTakesNoWorkCopyChangesNoModule) {
  chmod(box.host_path('C', log_rel).c_str(), 0644);
  chmod(box.host_path('C', "QRB/INSTALL").c_str(), 0755);
  TreeSnapshot before = box.snapshot_all();
  RunResult r = run_as_nobody({"B:", "C:", "D:"});
  EXPECT_EQ(r.out, "C:\\QRB\\INSTALL\\LOGU001.BAK cannot be written (error 5, access is denied). Program ended.\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(box.snapshot_all(), before);
}

}  // namespace
}  // namespace qrb_e2e
