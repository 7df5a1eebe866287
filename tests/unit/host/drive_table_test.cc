/*
 * Checks how a drive table is read, from text handed straight to parse_drive_table up to a
 * RealPlatform that meets a bad table. The parsing tests work on strings alone, while the loading
 * tests write real tables into a TempTree and look the drives up with DriveTable::find, where A is
 * 1 and Z is 26. Failures are compared as whole messages, so the wording, the file name and the
 * line number are all part of what is kept. The last two tests run in a child because the program
 * is expected to end inside the platform call.
 */
#include "host/drive_table.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "real_platform_fixture.h"

namespace qrb {
namespace {

using testing_support::RealPlatformTest;
using testing_support::run_in_child;
using testing_support::TempTree;

// The parsing tests use this path as text: it opens every error message, and its directory is put
// before relative host directories, so that fixes/pak1234 becomes /t/fixes/pak1234.
const std::string table_path = "/t/drives.tbl";

TEST(DriveTableTest, ParsesWellFormedLines) {
  struct Case {
    const char* text;
    char letter;
    const char* host_dir;
    DriveKind kind;
    std::optional<std::uint64_t> capacity;
  };
  // Drive letters and option words are taken in either case, and tabs, a carriage return and blank
  // lines do no harm. A # starts a comment even inside a bare word, so /e#comment fixed gives /e
  // and loses the option, while the quoted dir#1 keeps its #. The directory ../up is joined as it
  // stands, without being shortened. Capacity=0 is a capacity of 0, not an absent one.
  const Case cases[] = {
      {"A: /mnt/floppy removable capacity=1474560", 'A', "/mnt/floppy", DriveKind::removable, 1474560},
      {"b:\tfixes/pak1234\tremovable\n", 'B', "/t/fixes/pak1234", DriveKind::removable, {}},
      {"C: \"/srv/qrb c\"  # system drive", 'C', "/srv/qrb c", DriveKind::from_host, {}},
      {"# comment\n\n   \nD: \"dir#1\" FIXED\r\n", 'D', "/t/dir#1", DriveKind::fixed, {}},
      {"Z: /z Capacity=0", 'Z', "/z", DriveKind::from_host, 0},
      {"E: /e#comment fixed", 'E', "/e", DriveKind::from_host, {}},
      {"F: ../up", 'F', "/t/../up", DriveKind::from_host, {}},
  };
  for (const Case& c : cases) {
    DriveTable table;
    std::string error;
    ASSERT_TRUE(ok_or_tell(parse_drive_table(c.text, table_path, &table), &error)) << c.text << ": " << error;
    const DriveEntry* entry = table.find(c.letter - 'A' + 1);
    ASSERT_NE(entry, nullptr) << c.text;
    EXPECT_EQ(entry->host_dir, c.host_dir) << c.text;
    EXPECT_EQ(entry->kind, c.kind) << c.text;
    EXPECT_EQ(entry->capacity, c.capacity) << c.text;
    // Counts the filled slots, so that a line which also set some other drive would fail although
    // its own entry is right.
    int named = 0;
    for (const auto& slot : table.drives) named += slot.has_value();
    EXPECT_EQ(named, 1) << c.text;
  }
}

TEST(DriveTableTest, ReportsTheFileAndLineOfAMalformedLine) {
  struct Case {
    // A std::string because the last case holds a NUL byte, which would end a C string; its length
    // of 14 counts that byte and the x after it.
    std::string text;
    const char* error;
  };
  const std::string at = "Drive table /t/drives.tbl, line ";
  const Case cases[] = {
      {"C:\n", "1: drive C: has no host directory"},
      {"C: \"\"", "1: drive C: has no host directory"},
      {"\nC: /c\nc: /d\n", "3: drive C: is named again (first on line 2)"},
      {"CD: /c", "1: expected a drive such as C: at the start, found \"CD:\""},
      {"# x\n1: /c", "2: expected a drive such as C: at the start, found \"1:\""},
      {"\"C:\" /c", "1: expected a drive such as C: at the start, found \"C:\""},
      {"C: /c removable fixed", "1: \"fixed\" repeats or contradicts an earlier removable or fixed"},
      {"C: /c capacity=12k", "1: capacity must be a whole number of bytes, found \"capacity=12k\""},
      {"C: /c capacity=", "1: capacity must be a whole number of bytes, found \"capacity=\""},
      {"C: /c capacity=99999999999999999999",
       "1: capacity must be a whole number of bytes, found \"capacity=99999999999999999999\""},
      {"C: /c capacity=1 capacity=2", "1: capacity is given twice"},
      {"C: \"/c", "1: a double quote is not closed"},
      {"C: \"/c\"x", "1: a quoted word must be followed by a blank"},
      {"C: ab\"cd\"", "1: a double quote inside the word \"ab\"cd\"\""},
      {"C: /c fast", "1: unknown option \"fast\"; the options are removable, fixed and capacity=BYTES"},
      {"C: /c \"fixed\"", "1: unknown option \"fixed\" in double quotes"},
      {"C: /c\x01", "1: the line holds a control character"},
      {std::string("C: /c\n\nD: /d\0x", 14), "3: the line holds a control character"},
  };
  for (const Case& c : cases) {
    DriveTable table;
    std::string error;
    EXPECT_FALSE(ok_or_tell(parse_drive_table(c.text, table_path, &table), &error)) << c.text;
    EXPECT_EQ(error, at + c.error) << c.text;
  }
}

TEST(DriveTableTest, LoadingNamesAMissingVariableOrUnreadableFile) {
  TempTree tree;
  DriveTable table;
  std::string error;
  std::string missing = tree.path("none.tbl");
  // An empty variable counts as an unset one, so both rounds go to the fallback and give the same
  // message. The cast gives both list elements the type const char*, without which the list's type
  // could not be deduced.
  for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
    EXPECT_FALSE(ok_or_tell(load_drive_table(unset, &table, missing.c_str()), &error));
    EXPECT_EQ(error, "No drive table: the environment variable QRB_DRIVES is not set and " +
                         missing + " cannot be read (No such file or directory)");
  }
  EXPECT_FALSE(ok_or_tell(load_drive_table(missing.c_str(), &table), &error));
  EXPECT_EQ(error, "Drive table " + missing + ": cannot be read (No such file or directory)");
  EXPECT_FALSE(ok_or_tell(load_drive_table(tree.root().c_str(), &table), &error));
  EXPECT_EQ(error, "Drive table " + tree.root() + ": cannot be read (Is a directory)");
}

TEST(DriveTableTest, UnsetVariableReadsTheFallbackTable) {
  TempTree tree;
  tree.put("etc-drives", "C: sys\nD: /srv/d\n");
  tree.put("named", "C: other\n");
  std::string fallback = tree.path("etc-drives");
  DriveTable table;
  std::string error;
  ASSERT_TRUE(ok_or_tell(load_drive_table(nullptr, &table, fallback.c_str()), &error)) << error;
  EXPECT_EQ(table.path, fallback);
  EXPECT_EQ(table.find(3)->host_dir, tree.path("sys"));
  EXPECT_EQ(table.find(4)->host_dir, "/srv/d");
  // A variable that names a table wins over the fallback.
  std::string named = tree.path("named");
  ASSERT_TRUE(ok_or_tell(load_drive_table(named.c_str(), &table, fallback.c_str()), &error)) << error;
  EXPECT_EQ(table.find(3)->host_dir, tree.path("other"));
  // The same table object held D: from the fallback a moment ago, so this shows that a load
  // replaces the earlier drives instead of adding to them.
  EXPECT_EQ(table.find(4), nullptr);
  // A malformed fallback is reported as any table is, by its own name.
  tree.put("etc-drives", "C: sys\nC: again\n");
  EXPECT_FALSE(ok_or_tell(load_drive_table(nullptr, &table, fallback.c_str()), &error));
  EXPECT_EQ(error, "Drive table " + fallback + ", line 2: drive C: is named again (first on line 1)");
}

TEST(DriveTableTest, RelativeTablePathAndDirectoriesStartAtTheTable) {
  TempTree tree;
  tree.make_dir("conf");
  tree.put("conf/drives.tbl", "C: sys\n");
  char old_cwd[4096];
  ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(chdir(tree.root().c_str()), 0);
  DriveTable table;
  std::string error;
  bool loaded = ok_or_tell(load_drive_table("conf/drives.tbl", &table), &error);
  // The old directory is restored before the result is asserted: a failed ASSERT returns at once
  // and would leave later tests of this process running in the temporary directory.
  ASSERT_EQ(chdir(old_cwd), 0);
  ASSERT_TRUE(loaded) << error;
  EXPECT_EQ(table.find(3)->host_dir, tree.path("conf/sys"));
}

using DriveTableFailureTest = RealPlatformTest;

// The table is read only when a drive is first needed; a bad one is then
// reported on standard output and the program ends with status 0.
TEST_F(DriveTableFailureTest, BadTableEndsTheProgramWithItsLine) {
  write_table("C: c\nQ c\n");
  int status = 0;
  std::string out = run_in_child(
      [&] {
        RealPlatform platform;
        platform.write_console("before\n");
        platform.flush_console();
        platform.set_default_drive(3);
      },
      &status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(out, "before\nDrive table " + tree_.path("drives.tbl") +
                     ", line 2: expected a drive such as C: at the start, found \"Q\"\n");
}

TEST_F(DriveTableFailureTest, MissingVariableEndsTheProgramWithALine) {
  unsetenv("QRB_DRIVES");
  // A path in the test's own tree where nothing is put, so that a table installed on the host
  // cannot change the outcome.
  std::string fallback = tree_.path("no-etc-drives");
  RealPlatformOptions options;
  options.fallback_drive_table = fallback.c_str();
  int status = 0;
  std::string out =
      run_in_child([&] { RealPlatform(options).open_test("C:\\X"); }, &status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(out, "No drive table: the environment variable QRB_DRIVES is not set and " + fallback +
                     " cannot be read (No such file or directory)\n");
}

}  // namespace
}  // namespace qrb
