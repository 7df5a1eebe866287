/*
 * Checks how a path string becomes a drive number and a list of names, and how those names are
 * then found in a host directory tree. The first two tests call locate_qrb_path directly with a
 * PathState and touch no files. The others go through the platform object p() against the
 * fixture's tree, where directory c stands for drive C: and d for D:, and compare result codes,
 * file contents and directory listings. Files placed beside c, outside the drive, show whether a
 * path or link has escaped.
 */
#include "host/qrb_path.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "codec/result_codes.h"
#include "real_platform_fixture.h"

namespace qrb {
namespace {

using testing_support::RealPlatformTest;

TEST(QrbPathTest, LocatesDriveAndComponents) {
  PathState state;
  // Drives count from A: as 1, and current_dirs is indexed by the same number, so 3 is C: and 4 is
  // D:.
  state.current_drive = 4;  // D:
  state.current_dirs[3] = {"cdir"};
  state.current_dirs[4] = {"d1", "d2"};
  struct Case {
    std::string path;
    int rc;
    int drive;
    std::vector<std::string> parts;
  };
  // The row with four ".." starts from D:'s d1, d2: two of them remove those names, the other two
  // have no effect at the root, "." is dropped, and b, c remain. A path with a leading backslash
  // ignores the current directory, while "C:a" appends to that of C:. The embedded zero byte needs
  // the explicit length 6, or the string would end at "a". Names of 255 bytes pass and 256 fail,
  // which fixes the limit exactly.
  const Case cases[] = {
      {"C:\\a\\b", rc_ok, 3, {"a", "b"}},
      {"c:/a//b/", rc_ok, 3, {"a", "b"}},
      {"\\a\\b", rc_ok, 4, {"a", "b"}},
      {"a\\b", rc_ok, 4, {"d1", "d2", "a", "b"}},
      {"C:a", rc_ok, 3, {"cdir", "a"}},
      {"C:", rc_ok, 3, {"cdir"}},
      {"..\\x", rc_ok, 4, {"d1", "x"}},
      {"C:\\..\\..\\a", rc_ok, 3, {"a"}},
      {"..\\..\\..\\..\\b\\.\\c", rc_ok, 4, {"b", "c"}},
      {"A:\\;rm $x|y", rc_ok, 1, {";rm $x|y"}},
      {"C:\\\xE9t\xE9", rc_ok, 3, {"\xE9t\xE9"}},
      {"", rc_path_not_found, 0, {}},
      {"1:\\a", rc_invalid_drive, 0, {}},
      {"\xC3:\\a", rc_invalid_drive, 0, {}},
      {std::string("C:\\a\0b", 6), rc_invalid_name, 0, {}},
      {"C:\\a\x1b[2J", rc_invalid_name, 0, {}},
      {"C:\\" + std::string(255, 'n'), rc_ok, 3, {std::string(255, 'n')}},
      {"C:\\" + std::string(256, 'n'), rc_filename_exceeds_range, 0, {}},
      {"C:\\" + std::string(5000, 'n'), rc_filename_exceeds_range, 0, {}},
  };
  for (const Case& c : cases) {
    QrbLocation location;
    EXPECT_EQ(locate_qrb_path(c.path, state, &location), c.rc) << c.path.substr(0, 40);
    // A failing row ends here, so its drive and parts are not compared and nothing is required of
    // location after an error.
    if (c.rc != rc_ok) continue;
    EXPECT_EQ(location.drive, c.drive) << c.path;
    EXPECT_EQ(location.parts, c.parts) << c.path;
  }
}

TEST(QrbPathTest, ManyShortComponentsStillHaveAPathLimit) {
  std::string path = "C:";
  // Each name has two bytes, far below the limit for one component, so the refusal can only come
  // from the length or depth of the whole path.
  for (int i = 0; i < 2100; ++i) path += "\\ab";  // 6302 bytes
  QrbLocation location;
  EXPECT_EQ(locate_qrb_path(path, PathState(), &location), rc_filename_exceeds_range);
}

using ResolverTest = RealPlatformTest;

TEST_F(ResolverTest, FoldedCaseMatchPrefersTheExactSpelling) {
  tree_.put("c/ReadMe.TXT", "readme");
  tree_.put("c/ABC", "upper");
  tree_.put("c/abc", "lower");
  int rc = 0;
  EXPECT_EQ(read_all("C:\\README.txt", &rc), "readme");
  EXPECT_EQ(rc, rc_ok);
  EXPECT_EQ(read_all("C:\\abc", &rc), "lower");
  EXPECT_EQ(read_all("C:\\ABC", &rc), "upper");
  // Without an exact match, the first folded match in byte order.
  EXPECT_EQ(read_all("C:\\Abc", &rc), "upper");
  // Only A to Z fold: an accented letter must match as it is.
  tree_.put("c/\xE9t\xE9", "summer");
  // The bytes C9 and E9 differ by 0x20, just as A and a do, so a fold that merely flips that bit
  // would wrongly find the file.
  EXPECT_EQ(read_all("C:\\\xC9T\xC9", &rc), "");
  EXPECT_EQ(rc, rc_file_not_found);
}

TEST_F(ResolverTest, MissingComponentsKeepTheSpellingGiven) {
  tree_.make_dir("c/qrb");
  // QRB exists as qrb and is matched by folding; Install has no match and is created as spelled.
  // The later INSTALL then folds to that new entry.
  EXPECT_EQ(p().create_directory("C:\\QRB\\Install"), rc_ok);
  EXPECT_TRUE(tree_.exists("c/qrb/Install"));
  std::unique_ptr<File> file;
  ASSERT_EQ(p().open_replace("c:\\qrb\\INSTALL\\LogU001.Qrb", &file), rc_ok);
  ASSERT_EQ(file->write("x", 1), rc_ok);
  ASSERT_EQ(file->commit(), rc_ok);
  // The listing must hold just this one name, so the commit may leave no other entry in the
  // directory.
  EXPECT_EQ(tree_.list("c/qrb/Install"), std::vector<std::string>{"LogU001.Qrb"});
}

TEST_F(ResolverTest, ReplacingAFileKeepsTheExistingEntryName) {
  tree_.put("c/MODULE.DLL", "old");
  std::unique_ptr<File> file;
  ASSERT_EQ(p().open_replace("C:\\module.dll", &file), rc_ok);
  ASSERT_EQ(file->write("new", 3), rc_ok);
  ASSERT_EQ(file->commit(), rc_ok);
  // A second entry module.dll beside the old one would also read back as "new" under its own name;
  // the listing rules that out.
  EXPECT_EQ(tree_.list("c"), std::vector<std::string>{"MODULE.DLL"});
  EXPECT_EQ(tree_.get("c/MODULE.DLL"), "new");
}

TEST_F(ResolverTest, DotDotAtTheRootStaysAtTheRoot) {
  tree_.put("c/f.txt", "inside");
  tree_.put("f.txt", "outside");
  int rc = 0;
  EXPECT_EQ(read_all("C:\\..\\..\\f.txt", &rc), "inside");
  // The ".." is dropped at the root, leaving \c\f.txt inside the drive. There is no directory c in
  // there, hence path rather than file not found.
  EXPECT_EQ(read_all("C:\\..\\c\\f.txt", &rc), "");
  EXPECT_EQ(rc, rc_path_not_found);
}

TEST_F(ResolverTest, SymbolicLinksNeverLeadOutOfTheDrive) {
  tree_.put("secret.txt", "outside");
  tree_.put("c/f.txt", "inside");
  // Taken inside the drive, ".." at its root stays there, so this link asks for c/secret.txt,
  // which does not exist until the copy at the end creates it. For the same reason "up" leads back
  // to c itself.
  ASSERT_EQ(symlink("../secret.txt", tree_.path("c/rel").c_str()), 0);
  ASSERT_EQ(symlink(tree_.path("secret.txt").c_str(), tree_.path("c/abs").c_str()), 0);
  ASSERT_EQ(symlink("..", tree_.path("c/up").c_str()), 0);
  ASSERT_EQ(symlink("/f.txt", tree_.path("c/rooted").c_str()), 0);
  int rc = 0;
  EXPECT_EQ(read_all("C:\\rel", &rc), "");
  EXPECT_EQ(rc, rc_file_not_found);
  EXPECT_EQ(read_all("C:\\abs", &rc), "");
  EXPECT_EQ(rc, rc_file_not_found);
  EXPECT_EQ(read_all("C:\\up\\secret.txt", &rc), "");
  EXPECT_EQ(rc, rc_file_not_found);
  // An absolute link is taken from the drive's root.
  EXPECT_EQ(read_all("C:\\rooted", &rc), "inside");
  EXPECT_EQ(read_all("C:\\up\\f.txt", &rc), "inside");
  // Writing through a link does not reach outside either.
  EXPECT_EQ(p().copy_file("C:\\f.txt", "C:\\up\\secret.txt"), rc_ok);
  // Both files are checked: the outer one must be unchanged, and the copy must have landed in the
  // drive's root under the same name.
  EXPECT_EQ(tree_.get("secret.txt"), "outside");
  EXPECT_EQ(tree_.get("c/secret.txt"), "inside");
}

TEST_F(ResolverTest, MissingMappedDirectoryIsNotReadyAndUnmappedIsNoDrive) {
  // E: is in the table but its directory nodisk is never made, while G: has no line at all. The
  // numbers 0 and 27 lie just outside A: to Z:, 1 to 26.
  write_table("C: c\nE: nodisk removable\n");
  EXPECT_EQ(p().set_default_drive(5), rc_drive_not_ready);
  EXPECT_EQ(p().open_test("E:\\X"), rc_drive_not_ready);
  EXPECT_EQ(p().set_default_drive(7), rc_invalid_drive);
  EXPECT_EQ(p().open_test("G:\\X"), rc_invalid_drive);
  EXPECT_EQ(p().set_default_drive(0), rc_invalid_drive);
  EXPECT_EQ(p().set_default_drive(27), rc_invalid_drive);
  std::uint64_t bytes = 0;
  EXPECT_EQ(p().free_space(5, &bytes), rc_drive_not_ready);
}

TEST_F(ResolverTest, RelativePathsUseEachDrivesCurrentDirectory) {
  tree_.make_dir("c/dir1");
  tree_.make_dir("d/dir2");
  tree_.put("c/dir1/f", "c-dir1");
  tree_.put("d/dir2/f", "d-dir2");
  tree_.put("d/f", "d-root");
  ASSERT_EQ(p().set_current_directory("C:\\DIR1"), rc_ok);
  // Setting a directory on D: does not make D: the current drive, so the plain "f" below is still
  // read from C:.
  ASSERT_EQ(p().set_current_directory("D:\\dir2"), rc_ok);
  int rc = 0;
  EXPECT_EQ(read_all("f", &rc), "c-dir1");  // C: is current from the start
  EXPECT_EQ(read_all("D:f", &rc), "d-dir2");
  ASSERT_EQ(p().set_default_drive(4), rc_ok);
  EXPECT_EQ(read_all("f", &rc), "d-dir2");
  EXPECT_EQ(read_all("\\f", &rc), "d-root");
  EXPECT_EQ(read_all("..\\f", &rc), "d-root");
  EXPECT_EQ(read_all("C:f", &rc), "c-dir1");
  // The host process's own working directory plays no part.
  char old_cwd[4096];
  ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  // The host directory c has no f of its own, so a lookup that used the working directory would
  // not return "d-dir2". The old directory is restored before the content is checked, so that a
  // mismatch cannot leave the process elsewhere for later tests.
  ASSERT_EQ(chdir(tree_.path("c").c_str()), 0);
  std::string content = read_all("f", &rc);
  ASSERT_EQ(chdir(old_cwd), 0);
  EXPECT_EQ(content, "d-dir2");
}

TEST_F(ResolverTest, CurrentDirectoryMustBeAnExistingDirectory) {
  tree_.put("c/file", "x");
  // A missing last name is reported as path not found here, where opening a file would give file
  // not found; an existing plain file is refused with the same code.
  EXPECT_EQ(p().set_current_directory("C:\\nowhere"), rc_path_not_found);
  EXPECT_EQ(p().set_current_directory("C:\\nowhere\\deeper"), rc_path_not_found);
  EXPECT_EQ(p().set_current_directory("C:\\file"), rc_path_not_found);
  EXPECT_EQ(p().set_current_directory(std::string("C:\\a\0b", 6)), rc_invalid_name);
  EXPECT_EQ(p().set_current_directory("C:\\"), rc_ok);
}

}  // namespace
}  // namespace qrb
