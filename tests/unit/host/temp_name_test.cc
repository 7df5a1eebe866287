/*
 * Checks the names given to temporary files and the cleanup that relies on them. The recognised
 * form is strict because the cleanup deletes by it: a loose match would remove a user's file. The
 * last test shows that the name alone is not enough, since a lock, a directory or a symbolic link
 * also keeps an entry from being removed.
 */
#include "host/temp_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "real_platform_fixture.h"

namespace qrb {
namespace {

TEST(TempNameTest, OnlyTheExactFormIsATemporaryName) {
  struct Case {
    const char* name;
    bool is_temp;
  } cases[] = {
      {".qrbtmp.0123456789abcdef", true},
      {".qrbtmp.ffffffffffffffff", true},
      {".qrbtmp", false},
      {".qrbtmpX", false},
      {".qrbtmp.", false},
      {".qrbtmp.notours", false},
      {".qrbtmp.0123456789abcde", false},     // a digit short
      {".qrbtmp.0123456789abcdef0", false},   // a digit more
      {".qrbtmp.0123456789ABCDEF", false},    // upper case is not written
      {".qrbtmp.0123456789abcdeg", false},
      {".qrbtmp-0123456789abcdef", false},
      {".QRBTMP.0123456789abcdef", false},
      {"x.qrbtmp.0123456789abcdef", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_temp_name(c.name), c.is_temp) << c.name;
}

TEST(TempNameTest, NewNamesHaveTheFormAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string name = new_temp_name();
    EXPECT_TRUE(is_temp_name(name)) << name;
    seen.insert(name);
  }
  // The set drops repeated names, so 200 entries mean that no name came twice.
  EXPECT_EQ(seen.size(), 200u);
}

// Leftovers are files of the exact form that nobody holds a lock on;
// everything else in the directory stays.
TEST(TempNameTest, StaleCleanupRemovesOnlyUnlockedFilesOfTheForm) {
  testing_support::TempTree tree;
  const std::string leftover = ".qrbtmp.00000000000000aa";
  const std::string held = ".qrbtmp.00000000000000bb";
  const char* kept[] = {".qrbtmp", ".qrbtmpX", ".qrbtmp.notours", ".qrbtmp-abc123",
                        ".qrbtmp.00000000000000AA", "X.DLL"};
  tree.put(leftover, "crashed writer");
  tree.put(held, "live writer");
  for (const char* name : kept) tree.put(name, name);
  // This directory and the link below have names of the exact form; they must stay because they
  // are not regular files.
  tree.make_dir(".qrbtmp.00000000000000cc");
  ASSERT_EQ(symlink("X.DLL", tree.path(".qrbtmp.00000000000000dd").c_str()), 0);
  int writer = open(tree.path(held).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  // The lock stands for a writer still at work, so its descriptor stays open until the checks are
  // done.
  hold_temp_lock(writer);

  int dir = open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  // The cleanup works on an open directory descriptor, which remains the caller's to close.
  remove_stale_temporaries(dir);
  close(dir);

  struct stat st;
  // lstat looks at the entry itself, so the link is checked and not the file it points to.
  EXPECT_NE(lstat(tree.path(leftover).c_str(), &st), 0);
  EXPECT_EQ(lstat(tree.path(held).c_str(), &st), 0);
  for (const char* name : kept) EXPECT_EQ(lstat(tree.path(name).c_str(), &st), 0) << name;
  EXPECT_EQ(lstat(tree.path(".qrbtmp.00000000000000cc").c_str(), &st), 0);
  EXPECT_EQ(lstat(tree.path(".qrbtmp.00000000000000dd").c_str(), &st), 0);
  close(writer);
}

}  // namespace
}  // namespace qrb
