// What the installer does for a Linux administrator: --help and --version,
// the drive table in /etc/qrb when QRB_DRIVES is not set, and the hint on
// standard error that names the table line behind a drive that cannot be
// used.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "e2e/install_scene.h"

namespace qrb_e2e {
namespace {

const char* const usage_text =
    "usage: qrbfix FIX-PATH TARGET-DRIVE ARCHIVE-DRIVE\n"
    "       qrbfix DRIVE\n"
    "Installs the fix package in FIX-PATH (a drive such as A: or a directory\n"
    "such as B:\\FIXES) on the QRB system of TARGET-DRIVE, with its safeguard\n"
    "copies on ARCHIVE-DRIVE; given one drive, lists its installation log.\n"
    "Drives are host directories named in the drive table that QRB_DRIVES\n"
    "names, /etc/qrb/drives when it is not set. Every message goes to standard\n"
    "output and the exit status is always 0.\n";

const char* const argument_warning =
    "                    **WARNING**\n"
    "Number of parameters specified on command line is incorrect. Please refer to\n"
    "README.1ST for the correct syntax.\n";

using HostConventionsTest = InstallScene;

// The two questions are answered without a drive table: nothing else of a
// run happens.
TEST_F(HostConventionsTest, HelpAndVersionAsTheOnlyArgument) {
  struct Case {
    std::string arg;
    std::string out;
  };
  const Case cases[] = {
      {"--help", usage_text},
      {"--version", std::string("qrbfix ") + QRB_VERSION + "\n"},
  };
  box.set_drives_env(box.root() + "/no-such-table");
  TreeSnapshot before = box.snapshot_all();
  for (const Case& c : cases) {
    RunResult r = box.run({c.arg});
    EXPECT_EQ(r.out, c.out) << c.arg;
    EXPECT_EQ(r.err, "") << c.arg;
    EXPECT_EQ(r.status, 0) << c.arg;
  }
  EXPECT_EQ(box.snapshot_all(), before);
}

// Anywhere else the same words keep the meaning the argument count gives
// them: a fix path, a drive, or a wrong count.
TEST_F(HostConventionsTest, HelpAmongOtherArgumentsIsNoQuestion) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"--help", "C:", "D:"}, std::string("Cannot find --help\\module.log\n") + cannot_install},
      {{"--version", "C:", "D:"}, std::string("Cannot find --version\\module.log\n") + cannot_install},
      {{"--help", "--version"}, argument_warning},
      {{"C:", "--help"}, argument_warning},
      {{"-h"}, "Couldn't set drive to -h. Program ended.\n"},
      {{"--HELP"}, "Couldn't set drive to --HELP. Program ended.\n"},
  };
  TreeSnapshot before = box.snapshot_all();
  for (const Case& c : cases) {
    RunResult r = box.run(c.args);
    EXPECT_EQ(r.out, c.out) << c.args[0] << " with " << c.args.size() << " arguments";
    EXPECT_EQ(r.status, 0);
  }
  EXPECT_EQ(box.snapshot_all(), before);
}

// The line of the generated table that maps `letter`.
int table_line_of(const Sandbox& box, char letter) {
  std::istringstream table(box.drive_table());
  std::string line;
  for (int number = 1; std::getline(table, line); ++number)
    if (line.size() > 1 && line[0] == letter && line[1] == ':') return number;
  ADD_FAILURE() << "the table does not map " << letter << ":";
  return 0;
}

TEST_F(HostConventionsTest, UnusableDriveGetsAHintNamingTheTableLine) {
  put_manifest({});
  std::string no_medium = box.root() + "/no-medium";
  box.map_drive('E', no_medium, "removable");
  std::string table = box.table_path();
  std::string e_mapped = "qrbfix: drive E: is mapped on line " +
                         std::to_string(table_line_of(box, 'E')) + " of the drive table " +
                         table + " to " + no_medium +
                         ", which cannot be opened (No such file or directory)\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{"Q:"}, "Couldn't set drive to Q:. Program ended.\n",
       "qrbfix: drive Q: is not in the drive table " + table + "\n"},
      {{"E:"}, "Couldn't set drive to E:. Program ended.\n", e_mapped},
      {{"A:", "E:", "D:"}, "Couldn't set drive to E:. Program ended.\n", e_mapped},
      {{"E:", "C:", "D:"}, std::string("Cannot find E:\\module.log\n") + cannot_install, e_mapped},
      {{"B:\\FIX", "C:", "D:"}, std::string("Cannot find B:\\FIX\\module.log\n") + cannot_install,
       "qrbfix: drive B: is not in the drive table " + table + "\n"},
      // A drive that works gets no hint.
      {{"C:"}, "Log file, LOGU001.QRB, does not exist. Program ended.\n", ""},
  };
  for (const Case& c : cases) {
    RunResult r = box.run(c.args);
    EXPECT_EQ(r.out, c.out) << c.args[0] << " with " << c.args.size() << " arguments";
    EXPECT_EQ(r.err, c.err) << c.args[0] << " with " << c.args.size() << " arguments";
    EXPECT_EQ(r.status, 0);
  }
}

// A tree to change root into: the installer, the shared libraries it loads
// (none for the static build), /etc, and /proc, which the installer reads
// its own descriptors in (and the sanitizers their process). /proc is bound
// in a mount namespace of the run's own, so nothing outlives it.
class DefaultTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "changing root needs root, which CI has";
    sys_ = box.root() + "/sys";
    std::filesystem::create_directories(sys_ + "/bin");
    std::filesystem::create_directories(sys_ + "/etc");
    std::filesystem::create_directories(sys_ + "/proc");
    std::filesystem::copy_file(std::string(QRB_BIN_DIR) + "/qrbfix", sys_ + "/bin/qrbfix");
    copy_loaded_libraries();
  }

  // ldd lists what a dynamic build loads; a static one has nothing to list.
  void copy_loaded_libraries() {
    RunResult ldd = box.run_program("/usr/bin/ldd", {std::string(QRB_BIN_DIR) + "/qrbfix"});
    std::istringstream lines(ldd.out);
    std::string line;
    while (std::getline(lines, line)) {
      std::size_t slash = line.find('/');
      if (slash == std::string::npos) continue;
      std::string lib = line.substr(slash, line.find(' ', slash) - slash);
      std::filesystem::path inside = sys_ + lib;
      std::filesystem::create_directories(inside.parent_path());
      std::filesystem::copy_file(lib, inside, std::filesystem::copy_options::overwrite_existing);
    }
  }

  RunResult run_inside(const std::vector<std::string>& args) {
    box.set_env("QRB_DRIVES", "");  // not set at all
    std::vector<std::string> words{
        "--mount", "--", "/bin/sh", "-c",
        "mount --bind /proc \"$0/proc\" && exec /usr/sbin/chroot \"$0\" /bin/qrbfix \"$@\"", sys_};
    words.insert(words.end(), args.begin(), args.end());
    return box.run_program("/usr/bin/unshare", words);
  }

  Sandbox box;
  std::string sys_;
};

TEST_F(DefaultTableTest, WithoutTheVariableTheTableInEtcIsUsed) {
  std::vector<LogRecord> records = earlier_records(2);
  std::filesystem::create_directories(sys_ + "/etc/qrb");
  std::filesystem::create_directories(sys_ + "/srv/c/QRB/INSTALL");
  write_host_file(sys_ + "/etc/qrb/drives", "# the administrator's table\nC: /srv/c fixed\n");
  write_host_file(sys_ + "/srv/c/QRB/INSTALL/LOGU001.QRB", log_file(records));
  RunResult r = run_inside({"C:"});
  EXPECT_EQ(r.out, listing_of(records));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  r = run_inside({"D:"});
  EXPECT_EQ(r.out, "Couldn't set drive to D:. Program ended.\n");
  EXPECT_EQ(r.err, "qrbfix: drive D: is not in the drive table /etc/qrb/drives\n");
}

TEST_F(DefaultTableTest, MissingDefaultTableNamesTheVariableAndTheFile) {
  RunResult r = run_inside({"C:"});
  EXPECT_EQ(r.out,
            "No drive table: the environment variable QRB_DRIVES is not set and /etc/qrb/drives "
            "cannot be read (No such file or directory)\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace qrb_e2e
