// One set of expectations of the platform, held against the host's platform
// on temporary directories and against the fake that the flows' unit tests
// run on: a result the fake gives is one the installer meets on the host.
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "codec/result_codes.h"
#include "drives_variable.h"
#include "fake_platform.h"
#include "host_files.h"
#include "host/real_platform.h"
#include "platform_reads.h"
#include "temp_tree.h"

namespace qrb {
namespace {

// Drives, and their files seen from the host's side, for one platform.
class World {
 public:
  virtual ~World() = default;
  virtual Platform& platform() = 0;
  // A drive with an empty medium; capacity 0 for a fixed disk's room.
  virtual void add_drive(char letter, bool removable, std::uint64_t capacity = 0) = 0;
  // Takes the medium out of the drive.
  virtual void eject(char letter) = 0;
  // Paths below the drive's root, '/'-separated.
  virtual void put(char letter, const std::string& path, const std::string& content) = 0;
  virtual void make_dir(char letter, const std::string& path) = 0;
  // The name must be spelled as the entry is stored. Nothing means no such file, which differs
  // from a file with empty content.
  virtual std::optional<std::string> get(char letter, const std::string& path) = 0;
};

class FakeWorld : public World {
 public:
  Platform& platform() override { return fake_; }
  void add_drive(char letter, bool removable, std::uint64_t capacity) override {
    fake_.add_drive(letter, removable, capacity);
  }
  void eject(char letter) override { fake_.insert(letter, nullptr); }
  void put(char letter, const std::string& path, const std::string& content) override {
    fake_.put(letter, path, content);
  }
  void make_dir(char letter, const std::string& path) override { fake_.make_dir(letter, path); }
  std::optional<std::string> get(char letter, const std::string& path) override {
    const support::FakeFile* f = fake_.file(letter, path);
    if (f == nullptr) return std::nullopt;
    return f->content;
  }

 private:
  support::FakePlatform fake_;
};

// Each drive a directory under a temporary root, named in a drive table
// of its own.
class RealWorld : public World {
 public:
  RealWorld() : root_(tree_.root()), drives_variable_(root_ + "/drives.tbl") { write_table(); }
  ~RealWorld() override { platform_.reset(); }
  Platform& platform() override {
    // Made at the first use and then kept: SetUp adds its drives beforehand, so the table already
    // lists them, and the default drive and current directory last from call to call.
    if (!platform_) {
      RealPlatformOptions options;
      options.hint_out = -1;
      platform_ = std::make_unique<RealPlatform>(options);
    }
    return *platform_;
  }
  void add_drive(char letter, bool removable, std::uint64_t capacity) override {
    // The fixture's drive A gives "A: A removable capacity=1474560" and its drive C gives "C: C
    // fixed"; the second letter is the name of the drive's directory below the root.
    std::string line = std::string(1, letter) + ": " + std::string(1, letter) + (removable ? " removable" : " fixed");
    if (capacity != 0) line += " capacity=" + std::to_string(capacity);
    lines_[letter] = line;
    ::mkdir(dir(letter).c_str(), 0755);
    write_table();
  }
  // The line stays in the table while the directory is renamed away, so the drive is still known
  // but has no medium: the platform must say drive not ready, not invalid drive.
  void eject(char letter) override { std::rename(dir(letter).c_str(), (dir(letter) + ".out").c_str()); }
  void put(char letter, const std::string& path, const std::string& content) override {
    support::write_host_file(dir(letter) + "/" + path, content);
  }
  void make_dir(char letter, const std::string& path) override {
    // Makes each leading part in turn, since mkdir makes one level only: "QRB/INSTALL" gives QRB,
    // then QRB/INSTALL. The results are ignored, so a part that exists already does not stop the
    // loop.
    std::size_t at = 0;
    while (at <= path.size()) {
      std::size_t end = path.find('/', at);
      if (end == std::string::npos) end = path.size();
      ::mkdir((dir(letter) + "/" + path.substr(0, end)).c_str(), 0755);
      at = end + 1;
    }
  }
  std::optional<std::string> get(char letter, const std::string& path) override {
    std::string host = dir(letter) + "/" + path;
    // Asked first, so that a missing file comes back as nothing and not as empty content.
    if (!support::host_exists(host)) return std::nullopt;
    return support::read_host_file(host);
  }

 private:
  std::string dir(char letter) const { return root_ + "/" + std::string(1, letter); }
  void write_table() {
    std::string text;
    for (const auto& [letter, line] : lines_) text += line + "\n";
    support::write_host_file(root_ + "/drives.tbl", text);
  }

  // The order matters: members are built from the top down, root_ is taken from tree_, and
  // drives_variable_ from root_.
  support::TempTree tree_;
  std::string root_;
  support::DrivesVariable drives_variable_;
  std::map<char, std::string> lines_;
  std::unique_ptr<RealPlatform> platform_;
};

enum class Kind { fake, real };

// Each test runs once per platform, on a fresh world with a removable drive A of 1474560 bytes and
// a fixed drive C. Tests prepare and inspect files from the host's side through w() and act
// through p(), so that the platform's own answers are not the only evidence.
class PlatformContract : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (GetParam() == Kind::fake) world_ = std::make_unique<FakeWorld>();
    else world_ = std::make_unique<RealWorld>();
    world_->add_drive('A', true, 1474560);
    // The capacity left out here is filled in from World's declaration, as the call goes through a
    // World pointer; the overrides declare no default.
    world_->add_drive('C', false);
  }
  World& w() { return *world_; }
  Platform& p() { return world_->platform(); }
  std::string read(const std::string& path, int* rc) { return support::read_through(p(), path, rc); }
  // Gives back the first failing code, whichever step it comes from. Without commit the file
  // object is dropped on return, its content written but not committed.
  int write(const std::string& path, const std::string& content, bool commit) {
    std::unique_ptr<File> file;
    if (int rc = p().open_replace(path, &file); rc != rc_ok) return rc;
    if (int rc = file->write(content.data(), content.size()); rc != rc_ok) return rc;
    return commit ? file->commit() : rc_ok;
  }

  std::unique_ptr<World> world_;
};

TEST_P(PlatformContract, NamesAreFoldedAndAnExactSpellingWins) {
  w().put('C', "QRB/DLL/Upper.DLL", "upper");
  // Two names that differ in case alone, so the real platform's host directory must keep case
  // apart.
  w().put('C', "QRB/DLL/a.dll", "small");
  w().put('C', "QRB/DLL/A.DLL", "capital");
  struct Case {
    const char* path;
    const char* content;
  } cases[] = {
      {"C:\\qrb\\dll\\UPPER.dll", "upper"},
      {"c:/QRB/DLL/upper.DLL", "upper"},
      {"C:\\QRB\\DLL\\a.dll", "small"},
      {"C:\\QRB\\DLL\\A.DLL", "capital"},
      {"C:\\QRB\\DLL\\a.DLL", "capital"},  // no exact match: the first in byte order
      // "." and ".." are taken out of the path before it is looked up.
      {"C:\\QRB\\NODIR\\..\\DLL\\.\\a.dll", "small"},
      {"C:\\..\\QRB\\DLL\\a.dll", "small"},
  };
  for (const Case& c : cases) {
    int rc = -1;
    std::string content = read(c.path, &rc);
    EXPECT_EQ(rc, rc_ok) << c.path;
    EXPECT_EQ(content, c.content) << c.path;
  }
}

TEST_P(PlatformContract, MissingFilesDirectoriesDrivesAndMedia) {
  w().put('C', "QRB/F", "f");
  w().make_dir('C', "QRB/EMPTY");
  struct Case {
    const char* path;
    int open_test;
  } cases[] = {
      {"C:\\QRB\\F", rc_ok},
      {"C:\\QRB\\NONE", rc_file_not_found},
      {"C:\\NODIR\\F", rc_path_not_found},
      {"C:\\QRB\\F\\G", rc_path_not_found},
      {"C:\\QRB\\EMPTY", rc_access_denied},
      {"Q:\\F", rc_invalid_drive},
  };
  // The table separates a missing last name from a missing directory before it. A file used as a
  // directory counts as the latter, and opening a directory is access denied.
  for (const Case& c : cases) EXPECT_EQ(p().open_test(c.path), c.open_test) << c.path;
  // Drives are numbered from A = 1, so 17 is Q, which was never added.
  EXPECT_EQ(p().set_default_drive(17), rc_invalid_drive);
  EXPECT_EQ(p().set_default_drive(1), rc_ok);
  w().eject('A');
  EXPECT_EQ(p().set_default_drive(1), rc_drive_not_ready);
  EXPECT_EQ(p().open_test("A:\\F"), rc_drive_not_ready);
}

TEST_P(PlatformContract, RelativePathsFollowTheCurrentDriveAndDirectory) {
  w().make_dir('C', "QRB/INSTALL");
  ASSERT_EQ(p().set_default_drive(3), rc_ok);
  EXPECT_EQ(p().set_current_directory("\\QRB\\NONE"), rc_path_not_found);
  // A leading backslash without a drive letter starts at the root of the default drive, here C
  // from the call above.
  ASSERT_EQ(p().set_current_directory("\\qrb\\install"), rc_ok);
  ASSERT_EQ(write("LOGU001.BAK", "work", true), rc_ok);
  EXPECT_EQ(w().get('C', "QRB/INSTALL/LOGU001.BAK"), "work");
  int rc = -1;
  // A drive letter without a backslash starts from that drive's current directory, not from its
  // root.
  EXPECT_EQ(read("C:LOGU001.BAK", &rc), "work");
  EXPECT_EQ(rc, rc_ok);
  EXPECT_EQ(read("..\\INSTALL\\LOGU001.BAK", &rc), "work");
  EXPECT_EQ(rc, rc_ok);
}

TEST_P(PlatformContract, AReplacementTakesEffectOnlyWhenCommitted) {
  w().put('C', "F", "old");
  EXPECT_EQ(write("C:\\F", "new", false), rc_ok);
  EXPECT_EQ(w().get('C', "F"), "old");
  EXPECT_EQ(write("C:\\f", "new", true), rc_ok);
  EXPECT_EQ(w().get('C', "F"), "new");  // the existing entry keeps its spelling
  EXPECT_EQ(w().get('C', "f"), std::nullopt);
  // Either the open or the commit may report this; write() passes on the first failure.
  EXPECT_EQ(write("C:\\NODIR\\F", "x", true), rc_path_not_found);
}

TEST_P(PlatformContract, CopiesRefuseTheirOwnSourceAndADisketteCountsWholeUnits) {
  w().put('C', "F", std::string(1000, 'f'));
  w().put('C', "BIG", std::string(1474560 - 1024, 'b'));
  // The target is the source under another case. The size check after it shows that the refused
  // copy did not cut the file short.
  EXPECT_EQ(p().copy_file("C:\\F", "C:\\f"), rc_file_exists);
  EXPECT_EQ(w().get('C', "F").value_or("").size(), 1000u);
  EXPECT_EQ(p().copy_file("C:\\NONE", "C:\\G"), rc_file_not_found);
  EXPECT_EQ(p().copy_file("C:\\F", "C:\\NODIR\\G"), rc_path_not_found);
  ASSERT_EQ(p().copy_file("C:\\F", "A:\\F"), rc_ok);
  EXPECT_EQ(w().get('A', "F"), std::string(1000, 'f'));
  std::uint64_t free = 0;
  ASSERT_EQ(p().free_space(1, &free), rc_ok);
  // 1000 bytes use up 1024. BIG is 1474560 - 1024 bytes long, exactly the room left, so its copy
  // must succeed and leave 0.
  EXPECT_EQ(free, 1474560u - 1024u);
  ASSERT_EQ(p().copy_file("C:\\BIG", "A:\\BIG"), rc_ok);
  ASSERT_EQ(p().free_space(1, &free), rc_ok);
  EXPECT_EQ(free, 0u);
}

TEST_P(PlatformContract, EntriesDirectoriesAndDeletes) {
  w().put('C', "QRB/F", "f");
  bool named = false;
  ASSERT_EQ(p().has_entry("C:\\qrb\\f", &named), rc_ok);
  EXPECT_TRUE(named);
  // A missing name in an existing directory is an answer, not an error. named is still true from
  // the call before, so the false must have been written.
  ASSERT_EQ(p().has_entry("C:\\QRB\\G", &named), rc_ok);
  EXPECT_FALSE(named);
  EXPECT_EQ(p().has_entry("C:\\NODIR\\G", &named), rc_path_not_found);
  bool same = false;
  ASSERT_EQ(p().same_entry("C:\\QRB\\F", "c:/qrb/./f", &same), rc_ok);
  EXPECT_TRUE(same);
  EXPECT_EQ(p().same_entry("C:\\QRB\\F", "C:\\QRB\\G", &same), rc_file_not_found);
  EXPECT_EQ(p().delete_file("C:\\QRB\\F"), rc_ok);
  EXPECT_EQ(w().get('C', "QRB/F"), std::nullopt);
  EXPECT_EQ(p().delete_file("C:\\QRB\\F"), rc_file_not_found);
  EXPECT_EQ(p().create_directory("C:\\QRB\\NEW"), rc_ok);
  EXPECT_EQ(p().set_current_directory("C:\\QRB\\NEW"), rc_ok);
  EXPECT_EQ(p().create_directory("C:\\NODIR\\NEW"), rc_path_not_found);
}

TEST_P(PlatformContract, OneInstallLockAtATime) {
  w().make_dir('C', "QRB/INSTALL");
  std::unique_ptr<Lock> first, second;
  ASSERT_EQ(p().lock_install_directory("C:\\QRB\\INSTALL", &first), rc_ok);
  // The other spelling names the same directory, so it must meet the same lock, which is held as
  // long as first keeps its object.
  EXPECT_EQ(p().lock_install_directory("C:\\qrb\\install", &second), rc_lock_violation);
  first.reset();
  EXPECT_EQ(p().lock_install_directory("C:\\QRB\\INSTALL", &second), rc_ok);
}

TEST_P(PlatformContract, DrivesSayWhetherTheyAreRemovable) {
  bool opened = false;
  int fixed = -1;
  ASSERT_EQ(p().query_drive_kind('A', &opened, &fixed), rc_ok);
  EXPECT_TRUE(opened);
  EXPECT_EQ(fixed, 0);
  ASSERT_EQ(p().query_drive_kind('C', &opened, &fixed), rc_ok);
  EXPECT_TRUE(opened);
  EXPECT_EQ(fixed, 1);
  // opened is still true from the call on C, so the platform has to clear it when it fails.
  EXPECT_EQ(p().query_drive_kind('Q', &opened, &fixed), rc_invalid_drive);
  EXPECT_FALSE(opened);
  // A drive without a medium is still a device that can be asked.
  w().eject('A');
  // The letter may be lower case, and the answer is the same as before the ejection.
  ASSERT_EQ(p().query_drive_kind('a', &opened, &fixed), rc_ok);
  EXPECT_TRUE(opened);
  EXPECT_EQ(fixed, 0);
}

// The label goes with the medium: a diskette put in its place shows its
// own, or none; an empty label removes it.
TEST_P(PlatformContract, VolumeLabelsAreReadAsSet) {
  // The start value shows that an unlabelled medium clears the string and does not just leave it
  // alone.
  std::string label = "stale";
  ASSERT_EQ(p().read_volume_label(1, &label), rc_ok);
  EXPECT_EQ(label, "");
  // The first byte is the length, 7 for 1001VOL; the bytes after the text are zero.
  const unsigned char record[13] = {7, '1', '0', '0', '1', 'V', 'O', 'L', 0};
  ASSERT_EQ(p().set_volume_label(1, record), rc_ok);
  ASSERT_EQ(p().read_volume_label(1, &label), rc_ok);
  EXPECT_EQ(label, "1001VOL");
  ASSERT_EQ(p().read_volume_label(3, &label), rc_ok);
  EXPECT_EQ(label, "");
  const unsigned char none[13] = {0};
  ASSERT_EQ(p().set_volume_label(1, none), rc_ok);
  ASSERT_EQ(p().read_volume_label(1, &label), rc_ok);
  EXPECT_EQ(label, "");
  ASSERT_EQ(p().set_volume_label(1, record), rc_ok);
  // The label set just before must not be served once the medium is gone.
  w().eject('A');
  EXPECT_EQ(p().read_volume_label(1, &label), rc_drive_not_ready);
  EXPECT_EQ(p().read_volume_label(17, &label), rc_invalid_drive);
}

// Each PlatformContract test runs twice, with /Fake or /Real at the end of its name.
INSTANTIATE_TEST_SUITE_P(Platforms, PlatformContract, ::testing::Values(Kind::fake, Kind::real),
                         [](const ::testing::TestParamInfo<Kind>& param_info) {
                           return param_info.param == Kind::fake ? "Fake" : "Real";
                         });

}  // namespace
}  // namespace qrb
