/*
 * Pins down how a host errno becomes a result code and a reason, first in host_result, host_reason
 * and HostStatus alone, then in the helpers that return a HostStatus. Those helpers get real
 * faults in a temporary tree: missing names, directories in place of files, links that lead out, a
 * fifo and refused permissions. Several tables make their calls while the case array is being
 * built, so the rows act in order and share the output variables declared above them; the loop
 * afterwards only compares. One test sets the platform beside the tools' helpers to show that both
 * give the same code.
 */
#include "host/host_status.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "child_process.h"
#include "host/drive_table.h"
#include "host/host_files.h"
#include "host/run_program.h"
#include "host/tool_place.h"
#include "host/xattrs.h"
#include "real_platform_fixture.h"
#include "temp_tree.h"

namespace qrb {
namespace {

using support::run_in_child;
using support::TempTree;

// Every row of the table at host_result, with the operations that read one
// errno differently.
TEST(HostResultTest, EachHostErrorBecomesItsResultCode) {
  struct Case {
    int err;
    // Says what was being done when the error came, since one errno can mean several things.
    // ENOENT is a missing file under file, a missing path under walk and a drive not ready under
    // drive; EIO is a read fault, a write fault or a general failure. EACCES under lock is a lock
    // violation, as a lock held elsewhere may be reported that way.
    HostOp op;
    int rc;
  } cases[] = {
      {0, HostOp::file, rc_ok},
      {ENOENT, HostOp::file, rc_file_not_found},
      {ENOENT, HostOp::walk, rc_path_not_found},
      {ENOENT, HostOp::drive, rc_drive_not_ready},
      {ENOENT, HostOp::read, rc_file_not_found},
      {ENOTDIR, HostOp::file, rc_path_not_found},
      {ELOOP, HostOp::walk, rc_path_not_found},
      {ENOTDIR, HostOp::drive, rc_drive_not_ready},
      {ELOOP, HostOp::drive, rc_drive_not_ready},
      {EACCES, HostOp::file, rc_access_denied},
      {EPERM, HostOp::write, rc_access_denied},
      {EISDIR, HostOp::file, rc_access_denied},
      {EACCES, HostOp::lock, rc_lock_violation},
      {EXDEV, HostOp::file, rc_access_denied},
      {EXDEV, HostOp::walk, rc_access_denied},
      {EAGAIN, HostOp::lease, rc_sharing_violation},
      {EAGAIN, HostOp::file, rc_sharing_violation},
      {EAGAIN, HostOp::lock, rc_lock_violation},
      {EBUSY, HostOp::file, rc_sharing_violation},
      {ETXTBSY, HostOp::write, rc_sharing_violation},
      {EDEADLK, HostOp::lock, rc_lock_violation},
      {ENOLCK, HostOp::other, rc_lock_violation},
      {EEXIST, HostOp::file, rc_file_exists},
      {ENOTEMPTY, HostOp::file, rc_file_exists},
      {ENOSPC, HostOp::write, rc_disk_full},
      {EDQUOT, HostOp::write, rc_disk_full},
      {EFBIG, HostOp::write, rc_disk_full},
      {EROFS, HostOp::file, rc_write_protect},
      {EIO, HostOp::read, rc_read_fault},
      {EIO, HostOp::write, rc_write_fault},
      {EIO, HostOp::file, rc_general_failure},
      {ENXIO, HostOp::file, rc_drive_not_ready},
      {ENODEV, HostOp::drive, rc_drive_not_ready},
      {ENOMEDIUM, HostOp::read, rc_drive_not_ready},
      {ENAMETOOLONG, HostOp::file, rc_filename_exceeds_range},
      {EMFILE, HostOp::file, rc_too_many_open_files},
      {ENFILE, HostOp::walk, rc_too_many_open_files},
      {ENOMEM, HostOp::read, rc_not_enough_memory},
      {EBADF, HostOp::read, rc_invalid_handle},
      {EINVAL, HostOp::file, rc_invalid_parameter},
      {ERANGE, HostOp::xattr, rc_invalid_parameter},
      {ENOTSUP, HostOp::xattr, rc_eas_not_supported},
      {E2BIG, HostOp::xattr, rc_eas_not_supported},
      {ENOTSUP, HostOp::file, rc_invalid_function},
      {E2BIG, HostOp::other, rc_invalid_function},
      {ENOSYS, HostOp::file, rc_invalid_function},
      {EPIPE, HostOp::write, rc_general_failure},
      {ESRCH, HostOp::other, rc_general_failure},
  };
  for (const Case& c : cases)
    EXPECT_EQ(host_result(c.err, c.op), c.rc) << "errno " << c.err << " op " << static_cast<int>(c.op);
}

TEST(HostResultTest, TheReasonIsTheHostsWordsWithOneForAFullDisk) {
  // ENOSPC and EDQUOT share one phrase of the program's own. EFBIG keeps the host's words,
  // although host_result turns it into rc_disk_full as well, so the reason can tell apart what the
  // code does not.
  struct Case {
    int err;
    const char* reason;
  } cases[] = {
      {ENOSPC, "disk full"},
      {EDQUOT, "disk full"},
      {ENOENT, "No such file or directory"},
      {EACCES, "Permission denied"},
      {EISDIR, "Is a directory"},
      {EIO, "Input/output error"},
      {EFBIG, "File too large"},
  };
  for (const Case& c : cases) EXPECT_EQ(host_reason(c.err), c.reason) << "errno " << c.err;
}

TEST(HostStatusTest, SuccessHasNoReasonAndAFailureItsCodeAndWords) {
  HostStatus success;
  EXPECT_TRUE(success.ok());
  EXPECT_EQ(success.rc(), rc_ok);
  EXPECT_EQ(success.reason(), "");
  // An errno of 0 makes a success even when a prefix is passed, and the prefix is then dropped, so
  // a caller may build the status without testing errno first.
  HostStatus none = HostStatus::from_errno(0, HostOp::file, "cannot open");
  EXPECT_TRUE(none.ok());
  EXPECT_EQ(none.reason(), "");

  // A prefix is joined to the host's words with a colon and a blank; without one the words stand
  // alone. HostStatus::failure takes its code and text as given, for faults that no errno
  // describes.
  struct Case {
    HostStatus status;
    int rc;
    const char* reason;
  } cases[] = {
      {HostStatus::from_errno(ENOENT, HostOp::file, "cannot open"), rc_file_not_found,
       "cannot open: No such file or directory"},
      {HostStatus::from_errno(ENOENT, HostOp::walk), rc_path_not_found, "No such file or directory"},
      {HostStatus::from_errno(ENOSPC, HostOp::write, "cannot write"), rc_disk_full, "cannot write: disk full"},
      {HostStatus::from_errno(EIO, HostOp::read, "cannot read"), rc_read_fault, "cannot read: Input/output error"},
      {HostStatus::failure(rc_access_denied, "not a regular file"), rc_access_denied, "not a regular file"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.status.ok()) << c.reason;
    EXPECT_EQ(c.status.rc(), c.rc) << c.reason;
    EXPECT_EQ(c.status.reason(), c.reason);
  }
}

TEST(HostStatusTest, OkOrTellPutsTheReasonOfAFailureOnly) {
  // Filled beforehand to show that a success leaves the string untouched: a caller cannot take an
  // empty string as the sign of success, only the returned bool.
  std::string error = "before";
  EXPECT_TRUE(ok_or_tell(HostStatus(), &error));
  EXPECT_EQ(error, "before");
  EXPECT_FALSE(ok_or_tell(HostStatus::failure(rc_disk_full, "cannot write: disk full"), &error));
  EXPECT_EQ(error, "cannot write: disk full");
}

// The code and the full text a failed call must give, kept as a plain aggregate so that a table
// row can write it as a braced pair.
struct Expected {
  int rc;
  std::string reason;
};

// Uses EXPECT throughout, so that a wrong row shows its code and its reason together and the rows
// after it are still compared. The code check also prints the reason, which tells which fault was
// really met.
void expect_failure(const HostStatus& status, const Expected& expected, const std::string& what) {
  EXPECT_FALSE(status.ok()) << what;
  EXPECT_EQ(status.rc(), expected.rc) << what << ": " << status.reason();
  EXPECT_EQ(status.reason(), expected.reason) << what;
}

// Gives each test a fresh tree with a five-byte file and a directory that is not empty. The tests
// rely on that size: limits of 4 and 5 and reads of 5 and 8 bytes are chosen around it. Changing
// the content of file means changing those numbers too.
class HostFilesStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stops here if no temporary directory could be made, since a test body is not run after a
    // fatal failure in SetUp.
    ASSERT_FALSE(tree_.root().empty());
    tree_.put("file", "12345");
    tree_.make_dir("dir");
    tree_.put("dir/inner", "x");
  }
  TempTree tree_{"qrbstatus"};
};

// The tools' file helpers on what is missing or in the way: the result code
// a service would give, and the reason the tool prints after the name.
TEST_F(HostFilesStatusTest, ReadingGivesTheCodeAndReasonOfEachFault) {
  using tools::read_file;
  std::string content;
  qrb::UniqueFd fd;
  std::uint64_t size = 0;
  tools::FileLook look;
  tools::XattrList attrs;
  // The calls run here, row by row, and may share content, fd and the other outputs because all of
  // them are expected to fail. The host answers ENOENT both for none and for none/x, yet the codes
  // differ: the helpers must tell a missing last name from a missing directory on the way to it.
  struct Case {
    std::string what;
    HostStatus status;
    Expected expected;
  } cases[] = {
      {"missing file", read_file(tree_.path("none"), 100, &content),
       {rc_file_not_found, "cannot open: No such file or directory"}},
      {"missing directory on the way", read_file(tree_.path("none/x"), 100, &content),
       {rc_path_not_found, "cannot open: No such file or directory"}},
      {"attributes under a missing directory", tools::read_user_xattrs_of(tree_.path("none/x"), &attrs),
       {rc_path_not_found, "cannot open: No such file or directory"}},
      {"a file as a directory on the way", read_file(tree_.path("file/x"), 100, &content),
       {rc_path_not_found, "cannot open: Not a directory"}},
      {"directory for a file", read_file(tree_.path("dir"), 100, &content),
       {rc_access_denied, "not a regular file"}},
      {"larger than allowed", read_file(tree_.path("file"), 4, &content),
       {rc_not_enough_memory, "too large (more than 4 bytes)"}},
      {"open a directory", tools::open_regular(tree_.path("dir"), &fd, &size),
       {rc_access_denied, "not a regular file"}},
      {"open a missing file", tools::open_regular(tree_.path("none"), &fd, &size),
       {rc_file_not_found, "cannot open: No such file or directory"}},
      {"look of a missing file", tools::look_of(tree_.path("none"), &look),
       {rc_file_not_found, "cannot open: No such file or directory"}},
      {"attributes of a missing file", tools::read_user_xattrs_of(tree_.path("none"), &attrs),
       {rc_file_not_found, "cannot open: No such file or directory"}},
  };
  for (const Case& c : cases) expect_failure(c.status, c.expected, c.what);
  // The same file within the limit reads whole.
  ASSERT_TRUE(read_file(tree_.path("file"), 5, &content).ok());
  // The limit is inclusive: five bytes pass with a limit of 5 and are refused above with 4.
  EXPECT_EQ(content, "12345");
}

TEST_F(HostFilesStatusTest, ReadingPastTheEndIsAReadFault) {
  qrb::UniqueFd fd(open(tree_.path("file").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  char buf[8];
  // Eight bytes are asked of a five-byte file. Reaching the end is no host error, so there is no
  // errno to translate, and a short read must be turned into a failure rather than leave the end
  // of buf unset.
  expect_failure(tools::read_at(fd.get(), buf, 8, 0),
                 {rc_read_fault, "it ended early (changed while being read?)"}, "short file");
  EXPECT_TRUE(tools::read_at(fd.get(), buf, 5, 0).ok());
}

TEST_F(HostFilesStatusTest, WritingGivesTheCodeAndReasonOfEachFaultAndChangesNothing) {
  // An attribute outside the user namespace. It is refused with a reason that names it and holds
  // none of the host's words.
  tools::XattrList foreign = {{"trusted.qrb", "x"}};
  qrb::UniqueFd fd(open(tree_.path("file").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  tree_.put("full/module", "m");
  // The reasons show how far replace_file came: over a directory it fails only when the new
  // content is put in place, while under a missing directory it cannot open the directory at all.
  // An existing file in the way of make_directory is rc_file_exists, though an existing directory,
  // checked further down, is a success.
  struct Case {
    std::string what;
    HostStatus status;
    Expected expected;
  } cases[] = {
      {"replace a directory", tools::replace_file(tree_.path("dir"), "new", tools::FileLook{}),
       {rc_access_denied, "cannot put the new content in place: Is a directory"}},
      {"replace in a missing directory", tools::replace_file(tree_.path("none/x"), "new", tools::FileLook{}),
       {rc_path_not_found, "cannot open its directory: No such file or directory"}},
      {"remove a directory", tools::remove_file(tree_.path("dir")), {rc_access_denied, "Is a directory"}},
      {"make under a missing directory", tools::make_directory(tree_.path("none/sub")),
       {rc_path_not_found, "No such file or directory"}},
      {"make where a file is", tools::make_directory(tree_.path("file")), {rc_file_exists, "File exists"}},
      {"set a host attribute", tools::set_user_xattrs(fd.get(), foreign),
       {rc_invalid_parameter, "not a user attribute: trusted.qrb"}},
  };
  for (const Case& c : cases) expect_failure(c.status, c.expected, c.what);
  EXPECT_EQ(tree_.get("dir/inner"), "x");
  EXPECT_EQ(tree_.get("file"), "12345");
  EXPECT_EQ(tree_.list("dir"), std::vector<std::string>{"inner"});
  // Shows that neither replace_file nor make_directory creates the missing parent on its way to
  // failing.
  EXPECT_FALSE(tree_.exists("none"));
  // What is there already, or not there at all, is no failure.
  EXPECT_TRUE(tools::make_directory(tree_.path("dir")).ok());
  EXPECT_TRUE(tools::remove_file(tree_.path("none")).ok());
}

// Adds the place in which a tool's names are resolved: a descriptor of the tree's root, with
// beneath set so that a name must stay under it. The base SetUp goes first because the names used
// in the cases are files it puts there.
class ToolPlaceStatusTest : public HostFilesStatusTest {
 protected:
  void SetUp() override {
    HostFilesStatusTest::SetUp();
    // An absolute link out of the tree. The case "out" expects it to be refused in the same words
    // as ../file, so a link gives no way round the limit.
    ASSERT_EQ(symlink("/etc/hostname", tree_.path("out").c_str()), 0);
    // O_PATH gives a descriptor that only marks the directory's place, which is enough as a
    // starting point for paths relative to it.
    place_.root.reset(open(tree_.root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(place_.root.valid());
    place_.beneath = true;  // a tool run by hand outside every drive
  }
  // Resolves and then opens, and returns the status of the first step that fails, so a refused
  // name is never opened. The cases therefore fix what a tool reports in the end, not which of the
  // two steps noticed it.
  HostStatus open_named(const std::string& name) {
    qrb::ResolvedPath path;
    if (HostStatus resolved = tools::resolve_in_place(place_, name, &path); !resolved.ok()) return resolved;
    qrb::UniqueFd fd;
    return tools::open_read_in_place(place_, path, &fd);
  }
  tools::ToolPlace place_;
};

TEST_F(ToolPlaceStatusTest, ANameThatCannotBeReachedSaysWhy) {
  const std::string outside = "it leads outside the working directory";
  // The name as a user would type it. An absolute path has a code of its own, rc_invalid_name,
  // even though it also lies outside. Both . and dir/.. end at the root itself, which is inside
  // but is no file.
  struct Case {
    std::string name;
    Expected expected;
  } cases[] = {
      {"none", {rc_file_not_found, "not found"}},
      {"NONE", {rc_file_not_found, "not found"}},
      {"dir/none", {rc_file_not_found, "not found"}},
      {"none/x", {rc_path_not_found, "a directory on the way does not exist"}},
      {"../file", {rc_access_denied, outside}},
      {"out", {rc_access_denied, outside}},
      {"/etc/hostname", {rc_invalid_name, "give it relative to the working directory"}},
      {".", {rc_access_denied, "not a file"}},
      {"dir/..", {rc_access_denied, "not a file"}},
  };
  for (const Case& c : cases) expect_failure(open_named(c.name), c.expected, c.name);
  // Names are found in any case, so FILE opens file. A .. is allowed as long as the path stays
  // under the root, as the next name does.
  EXPECT_TRUE(open_named("FILE").ok());
  EXPECT_TRUE(open_named("dir/../dir/INNER").ok());
}

TEST_F(ToolPlaceStatusTest, RemovingGivesTheHostsWords) {
  qrb::ResolvedPath path;
  ASSERT_TRUE(tools::resolve_in_place(place_, "dir", &path).ok());
  expect_failure(tools::remove_in_place(place_, path), {rc_access_denied, "Is a directory"}, "directory");
  // Resolving a name that does not exist succeeds when its directory does, so the missing file is
  // first met by the removal, which counts it as already done. Resolving a directory succeeds too,
  // and only remove_in_place refuses it.
  ASSERT_TRUE(tools::resolve_in_place(place_, "none", &path).ok());
  EXPECT_TRUE(tools::remove_in_place(place_, path).ok());
  EXPECT_EQ(tree_.get("dir/inner"), "x");
}

// One fault, one code: the platform's services and the tools' helpers meet
// the same host errors through the same table.
using HostStatusAgreementTest = testing_support::RealPlatformTest;

TEST_F(HostStatusAgreementTest, TheToolsHelpersAndThePlatformGiveOneCodeForAFault) {
  tree_.put("c/FILE", "12345");
  tree_.make_dir("c/DIR");
  struct Case {
    const char* name;
    int rc;
  } cases[] = {
      {"NONE", rc_file_not_found},
      {"NODIR/X", rc_path_not_found},
      {"DIR", rc_access_denied},
      {"FILE/X", rc_path_not_found},
  };
  for (const Case& c : cases) {
    std::unique_ptr<File> file;
    EXPECT_EQ(p().open_read(std::string("C:\\") + c.name, &file), c.rc) << c.name;
    std::string content;
    HostStatus read = tools::read_file(tree_.path("c/") + c.name, 100, &content);
    EXPECT_EQ(read.rc(), c.rc) << c.name << ": " << read.reason();
  }
}

TEST(RunProgramStatusTest, AProgramThatCannotBeExecutedStillEndsWithAStatus) {
  std::string out;
  int status = -1;
  // The call itself is a success although nothing could be executed: that shows only in the exit
  // status, 127 as a shell gives it. A caller has to look at both, and the same holds for the
  // script that ends with 3 below.
  ASSERT_TRUE(tools::run_collecting_output("/nonexistent/program", {}, &out, &status).ok());
  EXPECT_EQ(status, 127);
  ASSERT_TRUE(tools::run_collecting_output("/bin/sh", {"-c", "echo said; exit 3"}, &out, &status).ok());
  EXPECT_EQ(status, 3);
  EXPECT_EQ(out, "said\n");
}

TEST(DriveTableStatusTest, EachFaultOfTheTableHasItsCode) {
  TempTree tree("qrbstatus");
  tree.put("bad.tbl", "C: /c\nC: /d\n");
  // Opening a fifo for reading normally waits until a writer comes, and none ever does here. The
  // loader must refuse it as something other than a regular file without hanging.
  ASSERT_EQ(mkfifo(tree.path("fifo").c_str(), 0600), 0);
  DriveTable table;
  // Faults of the host keep the code of their errno or file type, while anything wrong in the text
  // is rc_invalid_parameter, whether the text came from a file or was passed in directly.
  struct Case {
    std::string what;
    HostStatus status;
    int rc;
  } cases[] = {
      {"missing", load_drive_table(tree.path("none").c_str(), &table), rc_file_not_found},
      {"directory", load_drive_table(tree.root().c_str(), &table), rc_access_denied},
      {"fifo", load_drive_table(tree.path("fifo").c_str(), &table), rc_access_denied},
      {"malformed", load_drive_table(tree.path("bad.tbl").c_str(), &table), rc_invalid_parameter},
      {"malformed text", parse_drive_table("C:\n", "/t/drives.tbl", &table), rc_invalid_parameter},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.status.ok()) << c.what;
    EXPECT_EQ(c.status.rc(), c.rc) << c.what << ": " << c.status.reason();
  }
  // Index 3 is the row "malformed"; a row added above it moves the index.
  EXPECT_EQ(cases[3].status.reason(),
            "Drive table " + tree.path("bad.tbl") + ", line 2: drive C: is named again (first on line 1)");
}

// A refusal by the host's permissions, as a user without rights meets it:
// only root can become nobody, so the test is skipped for anyone else.
TEST_F(HostFilesStatusTest, APermissionRefusalIsAccessDeniedWithTheHostsWords) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as nobody";
  tree_.put("secret", "s");
  ASSERT_EQ(chmod(tree_.path("secret").c_str(), 0600), 0);
  // Lets nobody pass through the tree and its directory but not write there. The refusals below
  // then come from the entries themselves and not from a directory that cannot be entered on the
  // way.
  ASSERT_EQ(chmod(tree_.root().c_str(), 0755), 0);
  ASSERT_EQ(chmod(tree_.path("dir").c_str(), 0755), 0);
  int status = 0;
  // Runs in a child because the drop from root cannot be taken back, and the parent still needs
  // its rights to look at the tree and remove it.
  std::string out = run_in_child(
      [&] {
        // The order matters: groups and group id can be changed only while the process is still
        // root, so the user id goes last.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
          std::printf("cannot drop");
          std::fflush(stdout);
          _exit(0);
        }
        std::string content;
        // Prints one line per call, the code and then the reason. A success has an empty reason,
        // so it leaves "0 " with the blank at the end.
        auto show = [](const HostStatus& s) { std::printf("%d %s\n", s.rc(), s.reason().c_str()); };
        show(tools::read_file(tree_.path("secret"), 100, &content));
        // Replacing, making and removing an entry need write permission on the directory, not on
        // the entry, so all three are refused by dir, which is writable by root alone.
        show(tools::replace_file(tree_.path("dir/inner"), "new", tools::FileLook{}));
        show(tools::make_directory(tree_.path("dir/sub")));
        show(tools::remove_file(tree_.path("dir/inner")));
        tools::ToolPlace place;
        place.root.reset(open(tree_.root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        place.beneath = true;
        qrb::ResolvedPath path;
        // Resolving succeeds because it needs no right to read the file itself; the refusal comes
        // when open_read_in_place opens it. Hence the "0 " line before the last 5.
        show(tools::resolve_in_place(place, "secret", &path));
        qrb::UniqueFd fd;
        show(tools::open_read_in_place(place, path, &fd));
        // _exit does not write out what stdio still holds, so without this flush the collected
        // output could be empty.
        std::fflush(stdout);
        _exit(0);
      },
      &status);
  ASSERT_NE(out, "cannot drop");
  EXPECT_EQ(out,
            "5 cannot open: Permission denied\n"
            "5 cannot create a file beside it: Permission denied\n"
            "5 Permission denied\n"
            "5 Permission denied\n"
            "0 \n"
            "5 cannot open: Permission denied\n");
  // Looked at by the parent, which still has root's rights, to confirm that the refused calls left
  // no trace.
  EXPECT_EQ(tree_.get("dir/inner"), "x");
  EXPECT_FALSE(tree_.exists("dir/sub"));
}

}  // namespace
}  // namespace qrb
