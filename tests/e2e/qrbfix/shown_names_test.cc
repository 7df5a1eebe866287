// Names read from a log hold any byte. Where the installer shows one, in
// the listing or in a message of a flow, a control byte is shown as '?',
// so that no escape sequence of a log reaches the terminal; every other
// byte is shown as it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/flow_fixture.h"

namespace qrb_e2e {
namespace {

const char* const refix_start =
    "BACKING-UP CURRENT FILE(S) to D:\nPATCHING BASE QRB 2.1 MODULE(S) ...\n";
const std::string rule = std::string(72, '-') + "\n";

using ShownNamesTest = FlowTest;

TEST_F(ShownNamesTest, ListingShowsControlBytesOfTheLogAsQuestionMarks) {
  LogRecord hostile = log_record("A\x1b[2J.DLL", "\\QRB\\\x1b]0;t\x07", 7,
                                 "D:\\ARCHIVE\\\x1b[5mA.DLL", "\n\r\t\x7f");
  put_text(hostile.patchname, "P\x08.PAT");
  LogRecord high = log_record("\xe9T\xc9.DLL", "\\QRB\\DLL", -2, "", "D:\\BACKUP\\\xe9T\xc9.DLL");
  put_install_log({hostile, high});
  RunResult r = box.run({"C:"});
  EXPECT_EQ(r.out, rule +
                       "Updated: A?[2J.DLL, pathname: \\QRB\\?]0;t?, patchname: P?.PAT\n"
                       "Pak_num: 7\nArchive path: D:\\ARCHIVE\\?[5mA.DLL\nBackup path: ????\n" +
                       rule +
                       "Updated: \xe9T\xc9.DLL, pathname: \\QRB\\DLL, patchname: \nPak_num: -2\n"
                       "Archive path: \nBackup path: D:\\BACKUP\\\xe9T\xc9.DLL\n");
  EXPECT_EQ(r.status, 0);
}

// The re-fix flow looks for a module where its last fix left it, as the log
// says. A path with a control byte cannot be a file's, so the module cannot
// be opened there, and the question names it.
TEST_F(ShownNamesTest, QuestionShowsTheLogsDirectoryWithQuestionMarks) {
  put_install_log({old_record("X.DLL", "\\QRB\\\x1b[2J", 1001, "D:\\ARCHIVE\\X.DLL")});
  box.put_file('D', "ARCHIVE/X.DLL", "x base");
  add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1002"}, 1002, 'B', false);
  box.put_file('C', "QRB/DLL/X.DLL", "x at 1001");
  RunResult r = install("N\n");
  EXPECT_EQ(r.out, std::string(refix_start) +
                       "Current module, C:\\QRB\\?[2J\\X.DLL, could not be opened."
                       "You will not be able to back level to this module if you continue.\n"
                       "Type Y to continue, any other key to end program:\n");
  EXPECT_EQ(r.status, 0);
}

// The base level comes back from the archive path of the module's first
// record; a copy that cannot be opened is named in the message and in the
// remedy.
TEST_F(ShownNamesTest, ArchivePathOfTheLogIsShownWithQuestionMarks) {
  put_install_log({old_record("X.DLL", "\\QRB\\DLL", 1001, "D:\\ARCHIVE\\X\x1b[5m.DLL")});
  add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1002"}, 1002, 'B', false);
  box.put_file('C', "QRB/DLL/X.DLL", "x at 1001");
  RunResult r = install("Q\n");
  EXPECT_EQ(r.out,
            std::string(refix_start) + banner(21) +
                "Archived base QRB 2.1 module, D:\\ARCHIVE\\X?[5m.DLL, could not be opened.\n"
                "Cannot install fix.\n"
                "Copy the QRB 2.1 GA level file, X.DLL, to D:\\ARCHIVE\\X?[5m.DLL.\n"
                "If you can open another QRB session, perform the copy, then return to\n"
                "this session and enter any key except Q to continue. Enter Q to end program.\n"
                "Program ended.\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace qrb_e2e
