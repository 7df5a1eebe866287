// Paths several directories deep: a path spelled as on the host is found in
// one walk, one spelled otherwise name by name, and both must give the same
// entries, the same spellings for what is missing and the same failures.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "real_platform_fixture.h"
#include "host/qrb_path.h"
#include "codec/result_codes.h"

namespace qrb {
namespace {

using testing_support::RealPlatformTest;

class PathWalkTest : public RealPlatformTest {
 protected:
  void SetUp() override {
    RealPlatformTest::SetUp();
    tree_.make_dir("c/QRB");
    tree_.make_dir("c/QRB/DLL");
    tree_.put("c/QRB/DLL/MOD.DLL", "upper");
    tree_.put("c/QRB/DLL/mod.dll", "lower");
    tree_.put("c/QRB/DLL/Only.Dll", "only");
    tree_.make_dir("c/qrb2");
    tree_.put("c/qrb2/X.DLL", "x in qrb2");
    // A link on the way that climbs above the drive stops at its root.
    ASSERT_EQ(symlink("../../..", tree_.path("c/QRB/up").c_str()), 0);
  }
};

TEST_F(PathWalkTest, ExactAndFoldedSpellingsFindTheSameEntries) {
  struct Case {
    const char* path;
    const char* content;  // nullptr: the open fails with `rc`
    int rc;
  };
  const Case cases[] = {
      {"C:\\QRB\\DLL\\MOD.DLL", "upper", rc_ok},
      {"C:\\QRB\\DLL\\mod.dll", "lower", rc_ok},
      // Folded names on the way, the last one exact.
      {"C:\\qrb\\dll\\MOD.DLL", "upper", rc_ok},
      {"C:\\Qrb\\Dll\\mod.dll", "lower", rc_ok},
      // Exact names on the way, the last one folded: the first in byte order.
      {"C:\\QRB\\DLL\\Mod.Dll", "upper", rc_ok},
      {"C:\\QRB\\DLL\\ONLY.DLL", "only", rc_ok},
      {"c:/qrb/dll/only.dll", "only", rc_ok},
      // A directory found by folding beside one its name begins with.
      {"C:\\QRB2\\x.dll", "x in qrb2", rc_ok},
      // Through the climbing link, back inside the drive.
      {"C:\\QRB\\up\\QRB\\DLL\\MOD.DLL", "upper", rc_ok},
      {"C:\\qrb\\UP\\qrb\\dll\\only.dll", "only", rc_ok},
      // Missing or wrong things on the way and at the end.
      {"C:\\QRB\\DLL\\NONE.DLL", nullptr, rc_file_not_found},
      {"C:\\qrb\\dll\\none.dll", nullptr, rc_file_not_found},
      {"C:\\QRB\\NONE\\MOD.DLL", nullptr, rc_path_not_found},
      {"C:\\QRB\\DLL\\MOD.DLL\\X", nullptr, rc_path_not_found},
      {"C:\\QRB\\DLL", nullptr, rc_access_denied},
  };
  for (const Case& c : cases) {
    int rc = -1;
    std::string content = read_all(c.path, &rc);
    EXPECT_EQ(rc, c.rc) << c.path;
    EXPECT_EQ(content, c.content != nullptr ? c.content : "") << c.path;
  }
}

TEST_F(PathWalkTest, NewFilesKeepTheSpellingGivenUnderFoldedDirectories) {
  for (const char* path :
       {"C:\\QRB\\DLL\\New1.Dll", "C:\\qrb\\dll\\New2.Dll", "C:\\qRb\\DLL\\NEW3.DLL"}) {
    std::unique_ptr<File> file;
    ASSERT_EQ(p().open_replace(path, &file), rc_ok) << path;
    ASSERT_EQ(file->write("n", 1), rc_ok);
    ASSERT_EQ(file->commit(), rc_ok) << path;
  }
  EXPECT_EQ(tree_.list("c/QRB/DLL"),
            (std::vector<std::string>{"MOD.DLL", "NEW3.DLL", "New1.Dll", "New2.Dll", "Only.Dll",
                                      "mod.dll"}));
  EXPECT_EQ(tree_.list("c"), (std::vector<std::string>{"QRB", "qrb2"}));
}

// A directory whose entries take many reads: the folded match is found
// wherever it lies in the listing, and among several the first in byte
// order still wins.
TEST_F(PathWalkTest, FoldedMatchesInALargeDirectory) {
  tree_.make_dir("c/QRB/MANY");
  constexpr int files = 3000;
  for (int i = 0; i < files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "c/QRB/MANY/MODULE%04d.DLL", i);
    tree_.put(name, std::to_string(i));
  }
  tree_.put("c/QRB/MANY/dup.txt", "lower");
  tree_.put("c/QRB/MANY/Dup.Txt", "mixed");
  tree_.put("c/QRB/MANY/DUP.TXT", "upper");
  for (int i = 0; i < files; i += 7) {
    char name[40];
    std::snprintf(name, sizeof name, "C:\\qrb\\many\\module%04d.dll", i);
    int rc = -1;
    EXPECT_EQ(read_all(name, &rc), std::to_string(i)) << name;
    EXPECT_EQ(rc, rc_ok) << name;
  }
  int rc = -1;
  EXPECT_EQ(read_all("C:\\QRB\\MANY\\dUP.txt", &rc), "upper");
  EXPECT_EQ(read_all("C:\\QRB\\MANY\\Dup.Txt", &rc), "mixed");
  EXPECT_EQ(read_all("C:\\QRB\\MANY\\module9999.dll", &rc), "");
  EXPECT_EQ(rc, rc_file_not_found);
}

// A directory that may be searched but not read (mode 711) is passed by a
// name spelled as its entry, as the host passes it; a folded name needs its
// listing and is refused (5). Root reads every directory, so the lookups
// run in a child that has dropped to an unprivileged user.
TEST_F(PathWalkTest, ASearchOnlyDirectoryPassesExactNamesOnly) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to an unprivileged user";
  tree_.make_dir("c/QRB/LOCKED");
  tree_.put("c/QRB/LOCKED/FILE.DLL", "locked in");
  tree_.put("c/QRB/LOCKED/RUN.EXE", "#!/bin/sh\nexit 3\n");
  ASSERT_EQ(chmod(tree_.path("c/QRB/LOCKED/RUN.EXE").c_str(), 0755), 0);
  ASSERT_EQ(chmod(tree_.root().c_str(), 0755), 0);
  ASSERT_EQ(chmod(tree_.path("c/QRB/LOCKED").c_str(), 0711), 0);
  int status = 0;
  std::string out = testing_support::run_in_child(
      [&] {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
          std::printf("cannot drop");
          _exit(0);
        }
        RealPlatform platform;
        for (const char* path : {"C:\\QRB\\LOCKED\\FILE.DLL", "C:\\qrb\\LOCKED\\FILE.DLL",
                                 "C:\\QRB\\LOCKED\\file.dll", "C:\\QRB\\locked\\FILE.DLL"}) {
          std::unique_ptr<File> file;
          int rc = platform.open_read(path, &file);
          char buf[32] = {};
          std::size_t got = 0;
          if (rc == rc_ok) file->read(buf, sizeof buf - 1, &got);
          std::printf("%d:%s ", rc, buf);
        }
        // Programs too: the candidate spelled as the entry runs, one that
        // would need the listing is not found.
        std::printf("%d %d", platform.run_command("C:\\QRB\\LOCKED\\RUN"),
                    platform.run_command("C:\\QRB\\LOCKED\\run"));
        std::fflush(stdout);
        _exit(0);
      },
      &status);
  ASSERT_NE(out, "cannot drop");
  EXPECT_EQ(out, "0:locked in 0:locked in 5: 0:locked in 3 127");
}

}  // namespace
}  // namespace qrb
