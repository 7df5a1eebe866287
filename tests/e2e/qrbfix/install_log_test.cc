// The installation log: the listing, the bytes of LOGU001.QRB and
// LOGU001.BAK, and what happens when reading or writing them fails.
#include <gtest/gtest.h>

#include "e2e/install_scene.h"

namespace qrb_e2e {
namespace {

using InstallLogTest = InstallScene;

// These are the names as the programs print them. log_rel and work_rel name the same two files
// relative to the drive, for the calls on box.
const char* const log_path = "C:\\QRB\\INSTALL\\LOGU001.QRB";
const char* const work_path = "C:\\QRB\\INSTALL\\LOGU001.BAK";

// Records that differ in every listed field, in the widths that matter.
std::vector<LogRecord> varied_records(int n) {
  std::vector<LogRecord> out;
  for (int i = 0; i < n; ++i) {
    std::string name = "MOD" + std::to_string(i) + ".DLL";
    LogRecord r = i % 2 == 0
                      ? log_record(name, "\\QRB\\DLL", 3 + i, "A:\\ARCHIVE\\" + name)
                      : log_record(name, "\\", 1000 + i, "", "D:\\BACKUP\\" + name);
    put_text(r.patchname, "P" + std::to_string(i) + ".PAT");
    put_text(r.archive_volume, "3VOL");
    out.push_back(r);
  }
  return out;
}

TEST_F(InstallLogTest, ListsEveryRecordWithoutLimit) {
  // 0 covers a log with a count and no records, 51 the first size above fifty.
  for (int n : {0, 2, 51, 60}) {
    std::vector<LogRecord> records = varied_records(n);
    put_log(records);
    RunResult r = list();
    EXPECT_EQ(r.out, listing_of(records)) << n << " records";
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(InstallLogTest, ListingShowsTextsUpToTheirWidth) {
  // The texts fill their fields: 20 characters for the module and patch names, 64 for the pathname
  // with its backslash, 256 for the two paths. No zero byte ends them, so a listing that looked
  // for one would run on into the next field. The number -7 shows that it is printed as signed.
  LogRecord r = log_record("ABCDEFGHIJKLMNOP.DLL", "\\" + std::string(63, 'D'), -7,
                           std::string(256, 'a'), std::string(256, 'b'));
  put_text(r.patchname, "PATCHNAMEFILLS20.PAT");
  put_log({r});
  // Written out instead of built with listing_of, so the layout the other tests take from that
  // helper is pinned down here.
  EXPECT_EQ(list().out, std::string(72, '-') + "\nUpdated: ABCDEFGHIJKLMNOP.DLL, pathname: \\" +
                            std::string(63, 'D') +
                            ", patchname: PATCHNAMEFILLS20.PAT\nPak_num: -7\nArchive path: " +
                            std::string(256, 'a') + "\nBackup path: " + std::string(256, 'b') +
                            "\n");
}

TEST_F(InstallLogTest, ListingFailures) {
  // C: gets a good log, so a run that fell back to C: would print a listing instead of the failure
  // expected.
  put_log(earlier_records(1));
  box.map_drive('E', box.root() + "/no-medium", "removable");
  box.add_drive('F', "fixed");
  box.add_drive('G', "fixed");
  box.make_dir('G', "QRB/DLL");
  box.add_drive('H', "fixed");
  box.make_dir('H', "QRB/INSTALL");
  // The log lies one level too high, in \QRB, and must not be found there. The drives fail one
  // step later each time: E: has no medium, F: no \QRB, G: no \QRB\INSTALL, and H: has the
  // directory but no log in it.
  box.put_file('H', "QRB/LOGU001.QRB", log_file(earlier_records(1)));
  struct Case {
    std::string drive;
    std::string out;
  };
  const Case cases[] = {
      {"Q:", "Couldn't set drive to Q:. Program ended.\n"},
      {"E:", "Couldn't set drive to E:. Program ended.\n"},
      {"F:", "Directory \\qrb not found. Program ended.\n"},
      {"G:",
       "Directory \\qrb\\install not found. LOGU001.QRB file could not be found. Program "
       "ended.\n"},
      {"H:", "Log file, LOGU001.QRB, does not exist. Program ended.\n"},
  };
  TreeSnapshot before = box.snapshot_all();
  for (const Case& c : cases) {
    RunResult r = box.run({c.drive});
    EXPECT_EQ(r.out, c.out) << c.drive;
    EXPECT_EQ(r.status, 0);
  }
  // The listing creates nothing, \qrb\install included.
  EXPECT_EQ(box.snapshot_all(), before);
}

TEST_F(InstallLogTest, ListingOfAShortLogShowsWhatItReadThenTheDamage) {
  std::vector<LogRecord> records = varied_records(3);
  // Keeps the 4 bytes of the count, two whole records and 300 bytes of the third. The cut is made
  // before text_encode, because encoding turns a line feed byte into two bytes and would shift the
  // offsets.
  std::string two_and_a_half =
      log_content(records, 3).substr(0, 4 + 2 * qrb::log_record_size + 300);
  struct Case {
    std::string stored;
    std::vector<LogRecord> listed;
    std::string damage;
  };
  // The last two cases are shorter than the 4 bytes of a count, so no number of records can be
  // named. The two-byte one gives its length because it contains a zero byte.
  const Case cases[] = {
      {log_file({records[0], records[1]}, 3), {records[0], records[1]},
       "it ends after 2 of its 3 records"},
      {text_encode(two_and_a_half), {records[0], records[1]},
       "it ends after 2 of its 3 records"},
      {log_file({}, 1), {}, "it ends after 0 of its 1 records"},
      {"", {}, "it ends before its record count"},
      {std::string("\x02\x00", 2), {}, "it ends before its record count"},
  };
  for (const Case& c : cases) {
    box.put_file('C', log_rel, c.stored);
    RunResult r = list();
    // The whole records come out first and the damage after them; the half record is not listed.
    EXPECT_EQ(r.out, listing_of(c.listed) + log_path + " is damaged: " + c.damage +
                         ". Program ended.\n")
        << hex(c.stored.substr(0, 8));
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(InstallLogTest, CountOfTenIsStoredAsCrLfAndReadBack) {
  std::vector<LogRecord> records = earlier_records(10);
  put_log(records);
  // The log is stored as text, so a line feed byte gets a carriage return before it. A count of 10
  // is 0a 00 00 00 and takes five bytes in the file, 0d 0a 00 00 00. This first checks the test's
  // own writer, on which the listing below depends.
  ASSERT_EQ(box.read_file('C', log_rel).substr(0, 5), std::string("\x0d\x0a\x00\x00\x00", 5));
  EXPECT_EQ(list().out, listing_of(records));

  put_manifest({});
  box.put_file('C', log_rel, log_file(earlier_records(8)));
  // Now the installer has to write such a count itself: 8 records in the log and 2 in the work
  // copy make 10, and the empty manifest adds none.
  put_work_copy({records[8], records[9]});
  EXPECT_EQ(install().out, success);
  std::string stored = box.read_file('C', log_rel);
  EXPECT_EQ(stored.substr(0, 5), std::string("\x0d\x0a\x00\x00\x00", 5));
  ParsedLog written = parse_log_file(stored);
  EXPECT_TRUE(written.complete);
  EXPECT_EQ(compare_records(records, written.records), "");
}

TEST_F(InstallLogTest, NewRecordsFollowTheOldOnesInTheOrderFinished) {
  std::vector<LogRecord> old = earlier_records(3);
  put_log(old);
  Manifest m;
  // B.DLL is named before A.DLL so that the order of the manifest differs from the alphabetical
  // one. The log has to show B.DLL first.
  m.entries = {replaced("B.DLL", 5), replaced("A.DLL", 5)};
  put_manifest(m);
  put_module("A.DLL", "oldA", "newA");
  put_module("B.DLL", "oldB", "newB");
  RunResult r = install();
  EXPECT_EQ(r.out, replaced_output({"B.DLL", "A.DLL"}));
  ParsedLog written = log();
  EXPECT_TRUE(written.complete);
  EXPECT_EQ(written.count, 5u);
  EXPECT_EQ(compare_records({old[0], old[1], old[2], first_fix_record(m.entries[0]),
                             first_fix_record(m.entries[1])},
                            written.records),
            "");
  EXPECT_FALSE(has_work_copy());
  EXPECT_EQ(box.list_tree('D'),
            (std::vector<std::string>{"ARCHIVE/", "ARCHIVE/A.DLL", "ARCHIVE/B.DLL"}));
  EXPECT_EQ(box.read_file('D', "ARCHIVE/A.DLL"), "oldA");
}

TEST_F(InstallLogTest, LogsLongerThanFiftyRecords) {
  for (int n : {51, 60}) {
    SCOPED_TRACE(std::to_string(n) + " records");
    std::vector<LogRecord> old = earlier_records(n);
    put_log(old);
    // The first pass leaves X.DLL at its new content, so the old one is put back, just as put_log
    // drops the record that pass added.
    box.put_file('C', "QRB/DLL/X.DLL", "old");
    box.put_file('A', "X.DLL", "new");
    Manifest m;
    m.entries = {replaced("X.DLL", 5)};
    put_manifest(m);
    EXPECT_EQ(install().out, replaced_output({"X.DLL"}));
    std::vector<LogRecord> expected = old;
    expected.push_back(first_fix_record(m.entries[0]));
    EXPECT_EQ(compare_records(expected, log().records), "");
    EXPECT_EQ(list().out, listing_of(expected));
  }
}

TEST_F(InstallLogTest, LongWorkCopyOfAnInterruptedRunIsMerged) {
  std::vector<LogRecord> old = earlier_records(60);
  std::vector<LogRecord> left = varied_records(51);
  put_log(old);
  put_work_copy(left);
  put_manifest({});
  EXPECT_EQ(install().out, success);
  std::vector<LogRecord> expected = old;
  // The records left over go behind the old ones, 60 + 51 = 111 in all. With an empty manifest the
  // merge is the sole change to the log.
  expected.insert(expected.end(), left.begin(), left.end());
  ParsedLog written = log();
  EXPECT_TRUE(written.complete);
  EXPECT_EQ(compare_records(expected, written.records), "");
  EXPECT_FALSE(has_work_copy());
}

// A short log would make modules look like first fixes; the run must stop
// before anything changes.
TEST_F(InstallLogTest, ShortLogEndsTheInstallBeforeAnyChange) {
  Manifest m;
  m.entries = {replaced("X.DLL", 5)};
  put_manifest(m);
  box.put_file('A', "X.DLL", "new");
  std::vector<LogRecord> records = earlier_records(3);
  struct Case {
    const char* rel;
    std::string stored;
    std::string out;
  };
  const std::string after_two = " is damaged: it ends after 2 of its 3 records. Program ended.\n";
  const std::string no_count = " is damaged: it ends before its record count. Program ended.\n";
  const Case cases[] = {
      {log_rel, log_file({records[0], records[1]}, 3), log_path + after_two},
      {work_rel, log_file({records[0], records[1]}, 3), work_path + after_two},
      {log_rel, std::string("\x02\x00", 2), log_path + no_count},
      {work_rel, "", work_path + no_count},
  };
  for (const Case& c : cases) {
    // C: is set up again for each case, so that the damaged file of the case before does not
    // decide the result. The two work copy cases put no log beside it.
    box.add_drive('C', "fixed");
    box.put_file('C', "QRB/DLL/X.DLL", "old");
    box.make_dir('C', "QRB/INSTALL");
    box.put_file('C', c.rel, c.stored);
    // Taken with the damaged file in place: the run must not repair or remove it either.
    TreeSnapshot before = box.snapshot_all();
    RunResult r = install();
    EXPECT_EQ(r.out, c.out) << c.rel << ": " << hex(c.stored.substr(0, 8));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(box.snapshot_all(), before) << c.rel;
  }
}

// A module that was changed must not go unrecorded: when LOGU001.BAK cannot
// be written the run stops at once.
TEST_F(InstallLogTest, WorkCopyThatCannotBeWrittenEndsTheRun) {
  Manifest m;
  m.entries = {replaced("X.DLL", 5), replaced("Y.DLL", 5)};
  put_manifest(m);
  put_module("X.DLL", "oldX", "newX");
  put_module("Y.DLL", "oldY", "newY");
  put_log(earlier_records(1));
  std::string log_before = box.read_file('C', log_rel);
  // No file can be created in the directory now, so LOGU001.BAK cannot be made, while \QRB\DLL
  // stays writable. A run that changed modules first would therefore get as far as changing them.
  box.set_immutable('C', "QRB/INSTALL", true);
  RunResult r = install();
  // Known before any module changes: the run changes none it could not record.
  EXPECT_EQ(r.out, std::string(work_path) + " cannot be written (error 5, access is denied). Program ended.\n");
  EXPECT_EQ(r.status, 0);
  box.set_immutable('C', "QRB/INSTALL", false);
  EXPECT_EQ(box.read_file('C', log_rel), log_before);
  // No LOGU001.BAK is left behind, and both modules still have their old content.
  EXPECT_EQ(box.list_tree('C'), (std::vector<std::string>{"QRB/", "QRB/DLL/", "QRB/DLL/X.DLL",
                                                           "QRB/DLL/Y.DLL", "QRB/INSTALL/",
                                                           "QRB/INSTALL/LOGU001.QRB"}));
  EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "oldX");
  EXPECT_EQ(box.read_file('C', "QRB/DLL/Y.DLL"), "oldY");
}

TEST_F(InstallLogTest, FailedFinalUpdateKeepsTheRunsRecordsForTheNextRun) {
  Manifest m;
  m.entries = {replaced("X.DLL", 5)};
  // 4 is the length of newX, the content X.DLL already has when the second run comes to it.
  m.level_sizes = {4};
  put_manifest(m);
  put_module("X.DLL", "oldX", "newX");
  std::vector<LogRecord> old = earlier_records(2);
  put_log(old);
  std::string log_before = box.read_file('C', log_rel);
  // Just the log is locked, not its directory. LOGU001.BAK can be written, X.DLL is changed and
  // recorded there, and the failure comes at the last step.
  box.set_immutable('C', log_rel, true);  // it cannot be replaced
  RunResult r = install();
  EXPECT_EQ(r.out,
            "ARCHIVING QRB 2.1 BASE MODULES TO D: ...\nPATCHING BASE MODULES...\n"
            "Copying full-module X.DLL to QRB 2.1 system ...\n"
            "Could not write the installation log " +
                std::string(log_path) +
                " (error 5, access is denied).\n"
                "The records of this run are kept in " +
                work_path + " for the next run. Program ended.\n");
  EXPECT_EQ(r.status, 0);
  box.set_immutable('C', log_rel, false);
  EXPECT_EQ(box.read_file('C', log_rel), log_before);
  ParsedLog work = work_copy();
  EXPECT_TRUE(work.complete);
  // The work copy holds this run's record alone, without the 2 of the log, so the next run can
  // append it as it stands.
  EXPECT_EQ(compare_records({first_fix_record(m.entries[0])}, work.records), "");
  EXPECT_EQ(box.list_tree('C'), (std::vector<std::string>{"QRB/", "QRB/DLL/", "QRB/DLL/X.DLL",
                                                           "QRB/INSTALL/",
                                                           "QRB/INSTALL/LOGU001.BAK",
                                                           "QRB/INSTALL/LOGU001.HST",
                                                           "QRB/INSTALL/LOGU001.QRB",
                                                           "QRB/INSTALL/PAK5.ATR"}));

  // With the log writable again, this run finds X.DLL already done and merges the kept record. The
  // log must end with 2 + 1 = 3 records, X.DLL entered once.
  RunResult again = install();
  EXPECT_EQ(again.out,
            "ARCHIVING QRB 2.1 BASE MODULES TO D: ...\nPATCHING BASE MODULES...\n"
            "File X.DLL already patched.\n" +
                std::string(success));
  std::vector<LogRecord> expected = old;
  expected.push_back(first_fix_record(m.entries[0]));
  EXPECT_EQ(compare_records(expected, log().records), "");
  EXPECT_FALSE(has_work_copy());
}

// The log is in place before the work copy goes; a work copy that could not
// be deleted is recognised as merged by the next run and removed then.
TEST_F(InstallLogTest, WorkCopyThatCannotBeDeletedIsRemovedByTheNextRun) {
  std::vector<LogRecord> old = earlier_records(2);
  LogRecord left = log_record("LEFT.DLL", "\\QRB\\DLL", 4, "D:\\ARCHIVE\\LEFT.DLL");
  put_log(old);
  put_work_copy({left});
  put_manifest({});
  // Locked after it is written, the work copy can be read and merged but not deleted. The log
  // therefore already has LEFT.DLL when the first run ends.
  box.set_immutable('C', work_rel, true);
  RunResult r = install();
  EXPECT_EQ(r.out, "The installation log was updated, but " + std::string(work_path) +
                       " could not be deleted (error 5, access is denied).\nThe next run deletes it. Program "
                       "ended.\n");
  box.set_immutable('C', work_rel, false);
  std::vector<LogRecord> expected = old;
  expected.push_back(left);
  EXPECT_EQ(compare_records(expected, log().records), "");

  // The work copy still holds LEFT.DLL here. Appending it again would give 4 records, so the same
  // 3 as before show that the merged copy was recognised.
  EXPECT_EQ(install().out, success);
  EXPECT_EQ(compare_records(expected, log().records), "");
  EXPECT_FALSE(has_work_copy());
}

}  // namespace
}  // namespace qrb_e2e
