/*
 * Drives RealPlatform's file calls with drive-letter paths and checks the result codes against a
 * real directory tree on the host. Files are planted and inspected through tree_ by their host
 * names, past the platform, so a wrong answer cannot hide behind an equally wrong read. p() builds
 * the platform from options_ at its first call and keeps it, so a test sets its options and drive
 * table before that call. Replacement and copy are judged by the target's content and by the
 * directory listing, where a leftover temporary file would show.
 */
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "codec/result_codes.h"
#include "host_files.h"
#include "real_platform_fixture.h"

namespace qrb {
namespace {

using testing_support::RealPlatformTest;
using testing_support::run_in_child;
using support::FileHolder;
using support::xattr_of;

using FilesTest = RealPlatformTest;

TEST_F(FilesTest, OpenTestTellsFreeMissingAndNonFiles) {
  tree_.put("c/free.dll", "x");
  tree_.make_dir("c/sub");
  ASSERT_EQ(mkfifo(tree_.path("c/pipe").c_str(), 0644), 0);
  EXPECT_EQ(p().open_test("C:\\FREE.DLL"), rc_ok);
  EXPECT_EQ(p().open_test("C:\\gone.dll"), rc_file_not_found);
  // A missing last component and a missing directory give different codes, and a file used as a
  // directory, as in free.dll\x below, counts as a missing path.
  EXPECT_EQ(p().open_test("C:\\nodir\\gone.dll"), rc_path_not_found);
  EXPECT_EQ(p().open_test("C:\\free.dll\\x"), rc_path_not_found);
  EXPECT_EQ(p().open_test("C:\\sub"), rc_access_denied);
  EXPECT_EQ(p().open_test("C:\\"), rc_access_denied);
  EXPECT_EQ(p().open_test("C:\\pipe"), rc_access_denied);  // and does not wait for a writer
}

TEST_F(FilesTest, OpenTestSeesAnotherProcessHoldingTheFile) {
  tree_.put("c/busy.dll", "x");
  std::string host = tree_.path("c/busy.dll");
  {
    // The holder lives for this block, so the check after it sees the same file released.
    FileHolder holder(host);
    EXPECT_EQ(p().open_test("C:\\busy.dll"), rc_sharing_violation);
  }
  EXPECT_EQ(p().open_test("C:\\busy.dll"), rc_ok);
  // A reader inside this process counts too: the test is for exclusive use.
  std::unique_ptr<File> reader;
  ASSERT_EQ(p().open_read("C:\\busy.dll", &reader), rc_ok);
  EXPECT_EQ(p().open_test("C:\\busy.dll"), rc_sharing_violation);
}

// Where no lease can be had, the locks that this layer keeps on the files it
// has open show another run holding them.
TEST_F(FilesTest, OpenTestWithoutLeasesSeesWhatThisLayerHolds) {
  // This has to come before the first p(), which reads options_ when it builds the platform; set
  // later it would change nothing in this test.
  options_.use_leases = false;
  tree_.put("c/busy.dll", "x");
  {
    FileHolder holder([] {
      // The file is static so that it stays open after the lambda returns; a local one would be
      // destroyed there and end the hold before the check runs.
      static std::unique_ptr<File> file;
      return RealPlatform().open_read("C:\\busy.dll", &file) == rc_ok;
    });
    EXPECT_EQ(p().open_test("C:\\busy.dll"), rc_lock_violation);
  }
  {
    FileHolder holder([] {
      static std::unique_ptr<File> file;
      RealPlatform other;
      // The commit comes first, so what must show as held is the new file under the target's name:
      // the lock has to outlast the commit while the File is open.
      return other.open_replace("C:\\busy.dll", &file) == rc_ok && file->commit() == rc_ok;
    });
    EXPECT_EQ(p().open_test("C:\\busy.dll"), rc_lock_violation);
  }
  EXPECT_EQ(p().open_test("C:\\busy.dll"), rc_ok);
}

TEST_F(FilesTest, OpenReadGivesContentAndSize) {
  std::string content(200000, '\0');
  // Since 7 is odd, the pattern runs through all 256 byte values before it repeats, zero and
  // control bytes included; i = 37 gives 259, which is stored as 3. Text translation or a stop at
  // a zero byte would therefore show.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  tree_.put("c/data.bin", content);
  std::unique_ptr<File> file;
  ASSERT_EQ(p().open_read("C:\\DATA.BIN", &file), rc_ok);
  std::uint64_t size = 0;
  ASSERT_EQ(file->size(&size), rc_ok);
  EXPECT_EQ(size, content.size());
  // A file from open_read can be neither written nor committed.
  EXPECT_EQ(file->write("x", 1), rc_access_denied);
  EXPECT_NE(file->commit(), rc_ok);
  int rc = 0;
  EXPECT_EQ(read_all("C:\\data.bin", &rc), content);
  tree_.make_dir("c/dir");
  EXPECT_EQ(p().open_read("C:\\dir", &file), rc_access_denied);
}

// Every way a replacement can end, with and without unnamed temporary
// files: the target holds the old or the new content, never a mixture, and
// no temporary file is left beside it.
TEST_F(FilesTest, ReplacementIsAllOrNothing) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed temporary file" : "named temporary file");
    options_.unnamed_temp_files = unnamed;
    // Dropping the platform makes the next p() build one with the changed option; without this the
    // second round would run with the first round's setting.
    platform_.reset();
    // The first round ends with "new content" in the target, so the old content is put back for
    // the second.
    tree_.put("c/LOG.QRB", "old");
    {
      std::unique_ptr<File> file;
      ASSERT_EQ(p().open_replace("C:\\log.qrb", &file), rc_ok);
      ASSERT_EQ(file->write("new ", 4), rc_ok);
      ASSERT_EQ(file->write("content", 7), rc_ok);
      std::uint64_t size = 0;
      ASSERT_EQ(file->size(&size), rc_ok);
      // The size is that of the replacement under way, 4 + 7 = 11 bytes, while the target beside
      // it still reads as the 3 old ones.
      EXPECT_EQ(size, 11u);
      EXPECT_EQ(tree_.get("c/LOG.QRB"), "old");
    }
    // The File was destroyed without a commit, which must discard what was written and leave the
    // old file in place.
    EXPECT_EQ(tree_.get("c/LOG.QRB"), "old");
    EXPECT_EQ(tree_.list("c"), std::vector<std::string>{"LOG.QRB"});
    {
      std::unique_ptr<File> file;
      ASSERT_EQ(p().open_replace("C:\\new.qrb", &file), rc_ok);
      ASSERT_EQ(file->write("never", 5), rc_ok);
    }
    // An abandoned replacement of a file that did not exist must not create it, not even empty.
    EXPECT_EQ(tree_.list("c"), std::vector<std::string>{"LOG.QRB"});
    std::unique_ptr<File> file;
    ASSERT_EQ(p().open_replace("C:\\log.qrb", &file), rc_ok);
    ASSERT_EQ(file->write("new content", 11), rc_ok);
    ASSERT_EQ(file->commit(), rc_ok);
    // The new content is in place as soon as commit returns, before the File is destroyed; after
    // that the handle takes no more writes.
    EXPECT_EQ(tree_.get("c/LOG.QRB"), "new content");
    EXPECT_EQ(file->write("more", 4), rc_invalid_handle);
    // Closing the File before the listing makes the check cover whatever its destruction does in
    // the directory.
    file.reset();
    EXPECT_EQ(tree_.list("c"), std::vector<std::string>{"LOG.QRB"});
  }
}

TEST_F(FilesTest, ReplacementNeedsItsDirectory) {
  std::unique_ptr<File> file;
  EXPECT_EQ(p().open_replace("C:\\nodir\\f", &file), rc_path_not_found);
  tree_.make_dir("c/dir");
  // A name that is already a directory, or the root itself, cannot be replaced by a file.
  EXPECT_EQ(p().open_replace("C:\\dir", &file), rc_access_denied);
  EXPECT_EQ(p().open_replace("C:\\", &file), rc_access_denied);
}

TEST_F(FilesTest, CopyTakesContentUserAttributesAndModeOverTheTarget) {
  std::string content(3 << 20, 'm');
  // A zero byte inside the 3 MiB of content shows up a copy that treats it as a string.
  content[12345] = '\0';
  tree_.put("d/src.dll", content);
  std::string src = tree_.path("d/src.dll");
  ASSERT_EQ(setxattr(src.c_str(), "user.kind", "module", 6, 0), 0);
  ASSERT_EQ(setxattr(src.c_str(), "user.bin", "a\0b", 3, 0), 0);
  // An unusual mode, set by chmod and so untouched by the umask, cannot be mistaken for the one a
  // newly created file gets.
  ASSERT_EQ(chmod(src.c_str(), 0751), 0);
  tree_.put("c/Target.DLL", "old");
  // The target has an attribute that the source lacks; it must be gone afterwards, since the copy
  // takes over the source's set and does not merge the two.
  ASSERT_EQ(setxattr(tree_.path("c/Target.DLL").c_str(), "user.stale", "s", 1, 0), 0);

  ASSERT_EQ(p().copy_file("D:\\SRC.DLL", "C:\\target.dll"), rc_ok);
  std::string target = tree_.path("c/Target.DLL");
  // The copy was asked for as target.dll, but the existing entry keeps its own spelling and no
  // second file appears.
  EXPECT_EQ(tree_.list("c"), std::vector<std::string>{"Target.DLL"});
  EXPECT_EQ(tree_.get("c/Target.DLL"), content);
  EXPECT_EQ(xattr_of(target, "user.kind"), "module");
  EXPECT_EQ(xattr_of(target, "user.bin"), std::string("a\0b", 3));
  EXPECT_EQ(xattr_of(target, "user.stale"), "<none>");
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(tree_.get("d/src.dll"), content);
}

TEST_F(FilesTest, CopyOntoItselfIsRefusedAndKeepsTheFile) {
  write_table("C: c\nD: d\nE: c\n");  // E: is another letter for C:'s directory
  tree_.put("c/self.dll", "precious");
  // A hard link gives one file two unrelated names, so comparing paths is not enough to notice
  // that source and target are the same.
  ASSERT_EQ(link(tree_.path("c/self.dll").c_str(), tree_.path("c/other.dll").c_str()), 0);
  EXPECT_EQ(p().copy_file("C:\\self.dll", "C:\\SELF.DLL"), rc_file_exists);
  EXPECT_EQ(p().copy_file("C:\\self.dll", "C:\\other.dll"), rc_file_exists);
  EXPECT_EQ(p().copy_file("C:\\self.dll", "E:\\self.dll"), rc_file_exists);
  // A copy that emptied its target before noticing would have destroyed the source as well.
  EXPECT_EQ(tree_.get("c/self.dll"), "precious");
  EXPECT_EQ(tree_.list("c"), (std::vector<std::string>{"other.dll", "self.dll"}));
}

TEST_F(FilesTest, CopyFailuresLeaveTheTargetAlone) {
  tree_.put("c/target", "old");
  tree_.make_dir("c/dir");
  EXPECT_EQ(p().copy_file("C:\\missing", "C:\\target"), rc_file_not_found);
  EXPECT_EQ(p().copy_file("C:\\nodir\\missing", "C:\\target"), rc_path_not_found);
  EXPECT_EQ(p().copy_file("C:\\target", "C:\\nodir\\copy"), rc_path_not_found);
  EXPECT_EQ(p().copy_file("C:\\target", "C:\\dir"), rc_access_denied);
  // A letter that the table lacks is told apart from a path missing on a known drive.
  EXPECT_EQ(p().copy_file("C:\\target", "Q:\\copy"), rc_invalid_drive);
  EXPECT_EQ(tree_.get("c/target"), "old");
  EXPECT_EQ(tree_.list("c"), (std::vector<std::string>{"dir", "target"}));
}

// A ramfs keeps no user attributes. The mount is made in a child process's
// own mount namespace, so that nothing is left mounted whatever happens.
TEST_F(FilesTest, CopyThatCannotKeepTheAttributesFailsAndLeavesTheTarget) {
  tree_.make_dir("r");
  write_table("C: c\nR: r\n");
  tree_.put("c/plain.dll", "plain");
  tree_.put("c/eas.dll", "with attributes");
  ASSERT_EQ(setxattr(tree_.path("c/eas.dll").c_str(), "user.kind", "module", 6, 0), 0);
  int status = 0;
  std::string out = run_in_child(
      [&] {
        // Making the whole mount tree private first keeps the ramfs mount from spreading back to
        // the parent's namespace.
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", tree_.path("r").c_str(), "ramfs", 0, nullptr) != 0) {
          printf("no ramfs");
          _exit(0);
        }
        // The old target is written after the mount, so that it lies on the ramfs and not in the
        // directory hidden beneath it.
        tree_.put("r/MODULE.DLL", "old");
        RealPlatform platform;
        int failed = platform.copy_file("C:\\eas.dll", "R:\\module.dll");
        std::string after = tree_.get("r/MODULE.DLL");
        // The names are counted before the second copy adds plain.dll, so 1 means that the failed
        // copy left nothing beside the target.
        std::size_t names = tree_.list("r").size();
        int plain = platform.copy_file("C:\\plain.dll", "R:\\plain.dll");
        unsigned char label[13] = {5, '1', '2', 'V', 'O', 'L'};
        // Drives are numbered from A = 1, which makes R the 18th. The label is kept in a user
        // attribute too, so it must fail on this file system.
        int labelled = platform.set_volume_label(18, label);
        printf("%d %s %zu %d %d", failed, after.c_str(), names, plain, labelled);
        // _exit does not flush stdio buffers, so the results are pushed out by hand.
        fflush(stdout);
        _exit(0);
      },
      &status);
  if (out == "no ramfs") GTEST_SKIP() << "cannot mount a ramfs here";
  // In order: the copy with attributes fails with 282, the target still reads "old", one name is
  // there, the copy without attributes succeeds with 0, and the label fails with 282.
  EXPECT_EQ(out, "282 old 1 0 282");
}

TEST_F(FilesTest, DeleteRemovesOnlyFiles) {
  tree_.put("c/Old.Dll", "x");
  tree_.make_dir("c/dir");
  EXPECT_EQ(p().delete_file("C:\\OLD.DLL"), rc_ok);
  EXPECT_FALSE(tree_.exists("c/Old.Dll"));
  // The second delete shows that the first removed the entry, although its name was given in
  // another case.
  EXPECT_EQ(p().delete_file("C:\\OLD.DLL"), rc_file_not_found);
  EXPECT_EQ(p().delete_file("C:\\nodir\\x"), rc_path_not_found);
  EXPECT_EQ(p().delete_file("C:\\dir"), rc_access_denied);
  EXPECT_TRUE(tree_.exists("c/dir"));
}

}  // namespace
}  // namespace qrb
