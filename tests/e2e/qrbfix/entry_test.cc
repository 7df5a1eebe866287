// The installer's entry: modes by argument count and the steps of a run
// before the flows (manifest, target drive, \qrb\install, archive space).
#include <gtest/gtest.h>

#include "e2e/install_scene.h"

namespace qrb_e2e {
namespace {

// Compared against the whole output, so the indentation and each newline count; the adjacent
// literals join into one string.
const char* const argument_warning =
    "                    **WARNING**\n"
    "Number of parameters specified on command line is incorrect. Please refer to\n"
    "README.1ST for the correct syntax.\n";

using EntryTest = InstallScene;

// The counts sit around the two accepted forms: one argument lists and three install, so none, two
// and four must all end in the warning, still with status 0.
TEST_F(EntryTest, WrongArgumentCountWarnsWithoutReadingTheDriveTable) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"A:", "C:"}, {"A:", "C:", "D:", "E:"}};
  // The drive table path names a file that this test never creates, so an installer that needed
  // the table before counting its arguments could not print the bare warning.
  box.set_drives_env(box.root() + "/no-such-table");
  TreeSnapshot before = box.snapshot_all();
  for (const auto& args : cases) {
    RunResult r = box.run(args);
    EXPECT_EQ(r.out, argument_warning) << args.size() << " arguments";
    EXPECT_EQ(r.status, 0) << args.size() << " arguments";
  }
  EXPECT_EQ(box.snapshot_all(), before);
}

TEST_F(EntryTest, OneArgumentOnlyLists) {
  std::vector<LogRecord> records = earlier_records(1);
  put_log(records);
  // A manifest next to the target does not turn a listing into an install.
  box.put_file('C', "module.log", manifest_file({}));
  // Taken after the log and the manifest are in place, so the later comparison shows changes made
  // by the run, not by the setup.
  TreeSnapshot before = box.snapshot_all();
  RunResult r = list();
  EXPECT_EQ(r.out, listing_of(records));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(box.snapshot_all(), before);
}

// The shown path is the argument with "\module.log" appended and nothing tidied: "A:\" keeps its
// own backslash and gives two in a row.
TEST_F(EntryTest, MissingManifestNamesThePathAsFormed) {
  struct Case {
    std::string fix_path;
    std::string shown;
  };
  const Case cases[] = {
      {"A:", "A:\\module.log"},
      {"A:\\", "A:\\\\module.log"},
      {"A:\\FIX", "A:\\FIX\\module.log"},
      {"B:", "B:\\module.log"},  // a drive the table does not name
  };
  // Read before the target is touched: a missing \qrb\install stays missing.
  box.add_drive('C', "fixed");
  box.make_dir('C', "QRB");
  TreeSnapshot before = box.snapshot_all();
  for (const Case& c : cases) {
    RunResult r = box.run({c.fix_path, "C:", "D:"});
    EXPECT_EQ(r.out, "Cannot find " + c.shown + "\n" + cannot_install) << c.fix_path;
    EXPECT_EQ(r.status, 0);
  }
  EXPECT_EQ(box.snapshot_all(), before);
}

TEST_F(EntryTest, ManifestInADirectoryOfTheFixDrive) {
  box.put_file('A', "FIX/module.log", manifest_file({}));
  RunResult r = box.run({"A:\\FIX", "C:", "D:"});
  EXPECT_EQ(r.out, success);
  EXPECT_EQ(r.status, 0);
}

TEST_F(EntryTest, TargetDriveThatCannotBeSelected) {
  put_manifest({});
  // E: is mapped to a host path that this test does not create, while Q: gets no mapping here.
  // Both must give the same message with the drive as typed.
  box.map_drive('E', box.root() + "/no-medium", "removable");
  TreeSnapshot before = box.snapshot_all();
  for (std::string target : {"Q:", "E:"}) {
    RunResult r = box.run({"A:", target, "D:"});
    EXPECT_EQ(r.out, "Couldn't set drive to " + target + ". Program ended.\n") << target;
    EXPECT_EQ(r.status, 0);
  }
  EXPECT_EQ(box.snapshot_all(), before);
}

TEST_F(EntryTest, TargetWithoutQrbDirectory) {
  put_manifest({});
  box.add_drive('F', "fixed");
  // Some other directory gives F: content, so the message is about the absent \qrb and not about
  // an empty drive.
  box.make_dir('F', "OTHER");
  TreeSnapshot before = box.snapshot_all();
  RunResult r = box.run({"A:", "F:", "D:"});
  EXPECT_EQ(r.out, "Directory \\qrb not found. Program ended.\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(box.snapshot_all(), before);
}

TEST_F(EntryTest, MissingInstallDirectoryIsCreatedAndTheRunGoesOn) {
  Manifest m;
  // The 7 given here matches the PAK7.ATR expected in the install directory below.
  m.entries = {replaced("X.DLL", 7)};
  put_manifest(m);
  box.add_drive('F', "fixed");
  box.put_file('F', "QRB/DLL/X.DLL", "old");
  box.put_file('A', "X.DLL", "new");
  RunResult r = box.run({"A:", "F:", "D:"});
  EXPECT_EQ(r.out,
            "Directory \\qrb\\install not found. Creating directory \\qrb\\install\n" +
                replaced_output({"X.DLL"}));
  EXPECT_EQ(r.status, 0);
  // The new directory keeps the spelling it was created with.
  EXPECT_EQ(box.list_tree('F'),
            (std::vector<std::string>{"QRB/", "QRB/DLL/", "QRB/DLL/X.DLL", "QRB/install/",
                                      "QRB/install/LOGU001.HST", "QRB/install/LOGU001.QRB",
                                      "QRB/install/PAK7.ATR"}));
  ParsedLog written = parse_log_file(box.read_file('F', "QRB/install/LOGU001.QRB"));
  EXPECT_TRUE(written.complete);
  // An empty string from compare_records means the records agree; otherwise the text shows up in
  // the failure output.
  EXPECT_EQ(compare_records({first_fix_record(m.entries[0])}, written.records), "");
  EXPECT_EQ(box.read_file('F', "QRB/DLL/X.DLL"), "new");
}

// The fixed archive drive must have more than archive_bytes + 1024 free.
TEST_F(EntryTest, FixedArchiveDriveSpaceBoundary) {
  struct Case {
    std::uint32_t archive_bytes;
    std::uint64_t free;
    bool accepted;
  };
  // With 3000 archive bytes the limit is 3000 + 1024 = 4024: exactly 4024 free is refused and 4025
  // accepted. In the last case free space is below archive_bytes itself, where an unsigned free -
  // archive_bytes would wrap to a huge number and wrongly pass.
  const Case cases[] = {
      {3000, 4024, false}, {3000, 4025, true}, {0, 1023, false},
      {0, 1024, false},    {0, 1025, true},    {100000, 1000, false},
  };
  for (const Case& c : cases) {
    Manifest m;
    m.archive_bytes = c.archive_bytes;
    put_manifest(m);
    // An accepted round rewrites the log, so each round puts back an empty one to stay independent
    // of the round before.
    put_log({});
    box.set_fixed_free_space('D', c.free);
    TreeSnapshot before = box.snapshot_all();
    RunResult r = install();
    SCOPED_TRACE("archive_bytes " + std::to_string(c.archive_bytes) + ", free " +
                 std::to_string(c.free));
    EXPECT_EQ(r.status, 0);
    if (c.accepted) {
      EXPECT_EQ(r.out, success);
    } else {
      EXPECT_EQ(r.out, "Not enough space to archive on D:\n");
      EXPECT_EQ(box.snapshot_all(), before);
    }
  }
}

TEST_F(EntryTest, SpaceCountsOccupiedFilesInWholeSectors) {
  // 1 byte occupies 512: capacity 512 + 1025 leaves exactly 1025 free.
  Manifest m;
  put_manifest(m);
  box.put_file('D', "OTHER.DAT", "x");
  // 1536 - 512 leaves 1024, one byte short. Counting the file as 1 byte would leave 1535 and let
  // the run in, so this refusal is what proves the rounding.
  box.set_drive_options('D', "fixed capacity=1536");
  EXPECT_EQ(install().out, "Not enough space to archive on D:\n");
  box.set_drive_options('D', "fixed capacity=1537");
  EXPECT_EQ(install().out, success);
}

TEST_F(EntryTest, RemovableArchiveDriveIsNotMeasuredUpFront) {
  Manifest m;
  // Far more than the 512-byte capacity, which a fixed drive would refuse. The manifest has no
  // entries, so nothing has to fit on the diskette and the run succeeds.
  m.archive_bytes = 10000000;
  put_manifest(m);
  box.set_drive_options('D', "removable capacity=512");
  RunResult r = install();
  EXPECT_EQ(r.out, success);
  EXPECT_EQ(r.status, 0);
}

TEST_F(EntryTest, EmptyManifestStillRewritesTheLog) {
  std::vector<LogRecord> old = earlier_records(2);
  LogRecord left = log_record("LEFT.DLL", "\\QRB\\DLL", 9, "D:\\ARCHIVE\\LEFT.DLL");
  put_log(old);
  // The work copy holds a record that the log lacks. No LEFT.DLL is created on either drive, so
  // the record has to be carried over without its module being there.
  put_work_copy({left});
  put_manifest({});
  RunResult r = install();
  EXPECT_EQ(r.out, success);
  EXPECT_EQ(r.status, 0);
  ParsedLog written = log();
  EXPECT_TRUE(written.complete);
  // Order matters here: the log's earlier records come first, then the one from the work copy,
  // which is gone afterwards.
  EXPECT_EQ(compare_records({old[0], old[1], left}, written.records), "");
  EXPECT_FALSE(has_work_copy());
  EXPECT_EQ(box.list_tree('C'), (std::vector<std::string>{"QRB/", "QRB/DLL/", "QRB/INSTALL/",
                                                           "QRB/INSTALL/LOGU001.HST",
                                                           "QRB/INSTALL/LOGU001.QRB"}));
}

}  // namespace
}  // namespace qrb_e2e
