// has_entry and same_entry on the host: an entry that a link makes
// unreadable is still an entry, and two paths are one place when the host
// says so, whatever spelling or link led there.
#include <unistd.h>

#include <gtest/gtest.h>

#include "codec/result_codes.h"
#include "real_platform_fixture.h"

namespace qrb {
namespace {

using testing_support::RealPlatformTest;
using EntryIdentityTest = RealPlatformTest;

TEST_F(EntryIdentityTest, HasEntrySeesEveryEntryEvenWhereItLeadsNowhere) {
  tree_.make_dir("c/qrb");
  tree_.put("c/qrb/plain", "x");
  tree_.make_dir("c/qrb/dir");
  // Three links that lead to no readable file: one to a missing name, one with the absolute target
  // /etc/passwd and one to itself. Opening them would fail, but has_entry must still report each
  // name.
  ASSERT_EQ(symlink("missing", tree_.path("c/qrb/dangling").c_str()), 0);
  ASSERT_EQ(symlink("/etc/passwd", tree_.path("c/qrb/off").c_str()), 0);
  ASSERT_EQ(symlink("loop", tree_.path("c/qrb/loop").c_str()), 0);
  struct Case {
    const char* path;
    int rc;
    bool named;
  };
  // A missing last name is an answer, rc_ok with named false; a missing directory before it is an
  // error.
  const Case cases[] = {
      {"C:\\QRB\\PLAIN", rc_ok, true},      {"C:\\qrb\\dir", rc_ok, true},
      {"C:\\qrb\\dangling", rc_ok, true},   {"C:\\qrb\\off", rc_ok, true},
      {"C:\\qrb\\loop", rc_ok, true},       {"C:\\qrb\\none", rc_ok, false},
      {"C:\\nodir\\none", rc_path_not_found, false},
  };
  for (const Case& c : cases) {
    bool named = false;
    EXPECT_EQ(p().has_entry(c.path, &named), c.rc) << c.path;
    if (c.rc == rc_ok) {
      EXPECT_EQ(named, c.named) << c.path;
    }
  }
}

TEST_F(EntryIdentityTest, SameEntryFollowsSpellingsAndLinksInsideTheDrive) {
  tree_.make_dir("c/QRB");
  tree_.make_dir("c/QRB/INSTALL");
  tree_.make_dir("c/QRB/DLL");
  tree_.put("c/QRB/DLL/X.DLL", "x");
  ASSERT_EQ(symlink("INSTALL", tree_.path("c/QRB/LINK").c_str()), 0);
  ASSERT_EQ(symlink("/QRB/INSTALL", tree_.path("c/ABS").c_str()), 0);
  // A hard link gives one file two names, so sameness has to come from the file and not from its
  // path.
  ASSERT_EQ(link(tree_.path("c/QRB/DLL/X.DLL").c_str(), tree_.path("c/QRB/Y.DLL").c_str()), 0);
  struct Case {
    const char* a;
    const char* b;
    int rc;
    bool same;
  };
  // No x is made, so C:\x\.. can succeed only if the pair is dropped from the path before the host
  // is asked. A missing entry is an error on either side.
  const Case cases[] = {
      {"C:\\qrb\\.\\install", "C:\\QRB\\INSTALL", rc_ok, true},
      {"C:\\x\\..\\QRB\\INSTALL\\", "C:\\QRB\\INSTALL", rc_ok, true},
      {"C:\\QRB\\LINK", "C:\\QRB\\INSTALL", rc_ok, true},
      {"C:\\abs\\", "C:\\QRB\\INSTALL", rc_ok, true},
      {"C:\\QRB\\Y.DLL", "C:\\QRB\\DLL\\x.dll", rc_ok, true},
      {"C:\\QRB\\DLL", "C:\\QRB\\INSTALL", rc_ok, false},
      {"D:\\", "C:\\", rc_ok, false},
      {"C:\\QRB\\NONE", "C:\\QRB\\INSTALL", rc_file_not_found, false},
      {"C:\\QRB\\INSTALL", "C:\\NODIR\\NONE", rc_path_not_found, false},
  };
  for (const Case& c : cases) {
    // Starts as the wrong answer, so a call that returns rc_ok without setting it fails.
    bool same = !c.same;
    EXPECT_EQ(p().same_entry(c.a, c.b, &same), c.rc) << c.a << " " << c.b;
    if (c.rc == rc_ok) {
      EXPECT_EQ(same, c.same) << c.a << " " << c.b;
    }
  }
}

}  // namespace
}  // namespace qrb
