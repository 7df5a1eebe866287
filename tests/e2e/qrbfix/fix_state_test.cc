// Fix-state analysis: refusing installed packages, and the modules that an
// interrupted run left at the new level.
#include <gtest/gtest.h>

#include "e2e/install_scene.h"

namespace qrb_e2e {
namespace {

using FixStateTest = InstallScene;

// Expected for a package numbered below 1000 when the log already holds a record below 1000 with
// the same or a higher number.
const char* const cumulative_refusal =
    "The fix package you are installing is already applied on your\n"
    "QRB 2.1 system. Current fix package includes what you are now trying\n"
    "to install. Program ended.\n";
// Expected for a package numbered 1000 or more, and then just for an equal number in the log.
const char* const single_fix_refusal =
    "                       **WARNING**\n"
    "Your LOGU001.QRB file indicates that this fix is already installed.\n"
    "Program ended.\n";

// Selects both the expected text and whether the drives must be left exactly as they were.
enum class Verdict { accepted, cumulative_refused, single_refused };

// Numbers are compared as unsigned and split at 1000. Package 5 is refused by an installed 7,
// since a later cumulative package includes it, but not by 1005, which is a single fix. Package
// 1234 is refused by 1234 and not by 1235. Package 0 is accepted even when 0 or 5 is installed.
TEST_F(FixStateTest, InstalledPackagesAreRefused) {
  struct Case {
    std::int32_t package;
    std::vector<std::int32_t> installed;
    Verdict verdict;
  };
  // The pairs of 999 and 1000 pin the boundary from both sides, and several lists put the deciding
  // record behind others to show that the search does not stop at the first one.
  const Case cases[] = {
      {5, {5}, Verdict::cumulative_refused},
      {5, {7}, Verdict::cumulative_refused},
      {5, {3, 1000, 4}, Verdict::accepted},
      {5, {1005, 3, 999}, Verdict::cumulative_refused},  // found after other records
      {5, {3, 1005}, Verdict::accepted},
      {5, {-1}, Verdict::accepted},  // 4294967295 unsigned: a single fix
      {1234, {1234}, Verdict::single_refused},
      {1234, {3, 1235, 5}, Verdict::accepted},
      {1234, {1233}, Verdict::accepted},
      {999, {999}, Verdict::cumulative_refused},
      {999, {1000}, Verdict::accepted},
      {1000, {1000}, Verdict::single_refused},
      {1000, {999}, Verdict::accepted},
      {0, {0, 5, 1000}, Verdict::accepted},
      {-1, {-1}, Verdict::single_refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("package " + std::to_string(c.package));
    std::vector<LogRecord> records;
    // The installed modules are called OLD0.DLL, OLD1.DLL and so on. None is NEW.DLL, because a
    // module already in the log would turn an accepted run into a re-fix with different output.
    for (std::size_t i = 0; i < c.installed.size(); ++i)
      records.push_back(log_record("OLD" + std::to_string(i) + ".DLL", "\\QRB\\DLL",
                                   c.installed[i], "D:\\ARCHIVE\\OLD.DLL"));
    // The drives are set up again for each case, since an accepted run changes the module, the log
    // and the archive.
    box.add_drive('C', "fixed");
    box.make_dir('C', "QRB/INSTALL");
    box.add_drive('D', "fixed capacity=67108864");
    put_log(records);
    Manifest m;
    m.entries = {replaced("NEW.DLL", c.package)};
    put_manifest(m);
    put_module("NEW.DLL", "old", "new");
    // Taken after the whole setup and right before the run, so a refused case can be shown to have
    // written nothing on any drive.
    TreeSnapshot before = box.snapshot_all();
    RunResult r = install();
    // The status is 0 for all three verdicts; the output is what tells them apart.
    EXPECT_EQ(r.status, 0);
    switch (c.verdict) {
      case Verdict::accepted:
        EXPECT_EQ(r.out, replaced_output({"NEW.DLL"}));
        EXPECT_EQ(box.read_file('C', "QRB/DLL/NEW.DLL"), "new");
        break;
      case Verdict::cumulative_refused:
        EXPECT_EQ(r.out, cumulative_refusal);
        EXPECT_EQ(box.snapshot_all(), before);
        break;
      case Verdict::single_refused:
        EXPECT_EQ(r.out, single_fix_refusal);
        EXPECT_EQ(box.snapshot_all(), before);
        break;
    }
  }
}

// Only the first entry's number is the package's.
TEST_F(FixStateTest, PackageNumberIsTheFirstEntrys) {
  // The log holds 5, which is also the number of the second entry. If that entry counted, the
  // package would be refused; the first entry's 1000 is a single fix with no equal in the log.
  put_log({log_record("OLD.DLL", "\\QRB\\DLL", 5, "D:\\ARCHIVE\\OLD.DLL")});
  Manifest m;
  m.entries = {replaced("A.DLL", 1000), replaced("B.DLL", 5)};
  put_manifest(m);
  put_module("A.DLL", "oldA", "newA");
  put_module("B.DLL", "oldB", "newB");
  EXPECT_EQ(install().out, replaced_output({"A.DLL", "B.DLL"}));

  // The second half swaps the roles: the package is now 5, the log holds 1000, and B.DLL carries
  // 1000. Renewing C: clears the log and modules of the first run.
  box.add_drive('C', "fixed");
  box.make_dir('C', "QRB/INSTALL");
  put_log({log_record("OLD.DLL", "\\QRB\\DLL", 1000, "D:\\ARCHIVE\\OLD.DLL")});
  m.entries = {replaced("A.DLL", 5), replaced("B.DLL", 1000)};
  put_manifest(m);
  // Just the installed modules need restoring here; their replacements are still on the package
  // drive from the first half.
  box.put_file('C', "QRB/DLL/A.DLL", "oldA");
  box.put_file('C', "QRB/DLL/B.DLL", "oldB");
  EXPECT_EQ(install().out, replaced_output({"A.DLL", "B.DLL"}));
}

// A module that an interrupted run recorded and that has its new-level size
// is left alone; the size alone decides.
TEST_F(FixStateTest, WorkCopyMarksModulesAtTheirNewLevelSize) {
  Manifest m;
  m.entries = {replaced("A.DLL", 5), replaced("B.DLL", 5)};
  // Sizes at the new level, in the order of the entries. A.DLL with "xxxx" measures 4 and is
  // marked as done, while B.DLL with "oldBB" measures 5 and is not.
  m.level_sizes = {4, 4};
  put_manifest(m);
  put_module("A.DLL", "xxxx", "newA");   // its level size, whatever the content
  put_module("B.DLL", "oldBB", "newB");  // recorded, but not at its level size
  std::vector<LogRecord> old = earlier_records(1);
  LogRecord a = first_fix_record(m.entries[0]);
  put_text(a.carried_text_1, "EARLIER");  // tells the recorded record from a new one
  LogRecord b = first_fix_record(m.entries[1]);
  put_log(old);
  put_work_copy({a, b});
  RunResult r = install();
  EXPECT_EQ(r.out,
            "ARCHIVING QRB 2.1 BASE MODULES TO D: ...\nPATCHING BASE MODULES...\n"
            "File A.DLL already patched.\n"
            "Copying full-module B.DLL to QRB 2.1 system ...\n" +
                std::string(success));
  // The text is neither the old nor the new module's, so its survival proves that A.DLL was not
  // touched.
  EXPECT_EQ(box.read_file('C', "QRB/DLL/A.DLL"), "xxxx");
  EXPECT_EQ(box.read_file('C', "QRB/DLL/B.DLL"), "newB");
  // A.DLL is skipped before the archive step as well, so B.DLL is the one module copied to D:.
  EXPECT_EQ(box.list_tree('D'), (std::vector<std::string>{"ARCHIVE/", "ARCHIVE/B.DLL"}));
  EXPECT_EQ(box.read_file('D', "ARCHIVE/B.DLL"), "oldBB");
  // B.DLL appears twice: its record from the interrupted run is kept, and the renewed replacement
  // adds another. The changed text in the record of A.DLL shows that it was carried over and not
  // written anew.
  EXPECT_EQ(compare_records({old[0], a, b, first_fix_record(m.entries[1])}, log().records), "");
  EXPECT_FALSE(has_work_copy());
}

TEST_F(FixStateTest, RecordsThatCannotBeMeasuredMarkNothing) {
  Manifest m;
  m.entries = {replaced("A.DLL", 5), replaced("C.DLL", 5)};
  m.level_sizes = {4, 4};
  put_manifest(m);
  put_module("A.DLL", "newA", "newA");
  put_module("C.DLL", "oldC", "newC");
  box.put_file('C', "QRB/DLL/Z.DLL", "zzzz");
  // Z.DLL is not in the manifest; C.DLL was recorded in a directory it has
  // left since, so its record cannot be measured.
  LogRecord z = log_record("Z.DLL", "\\QRB\\DLL", 5, "D:\\ARCHIVE\\Z.DLL");
  LogRecord c_gone = log_record("C.DLL", "\\QRB\\GONE", 5, "D:\\ARCHIVE\\C.DLL");
  LogRecord a = first_fix_record(m.entries[0]);
  // The two records that cannot be used come first, so A.DLL is marked only if the analysis goes
  // on past them.
  put_work_copy({z, c_gone, a});
  RunResult r = install();
  EXPECT_EQ(r.out,
            "ARCHIVING QRB 2.1 BASE MODULES TO D: ...\nPATCHING BASE MODULES...\n"
            "File A.DLL already patched.\n"
            "Copying full-module C.DLL to QRB 2.1 system ...\n" +
                std::string(success));
  EXPECT_EQ(box.read_file('C', "QRB/DLL/C.DLL"), "newC");
  EXPECT_EQ(box.read_file('D', "ARCHIVE/C.DLL"), "oldC");
  EXPECT_FALSE(box.exists('D', "ARCHIVE/A.DLL"));
  // Records that mark nothing still reach the log, in their order in the work copy and ahead of
  // the new record for C.DLL. No log existed before this run.
  EXPECT_EQ(compare_records({z, c_gone, a, first_fix_record(m.entries[1])}, log().records), "");
}

// Two records name the same module in different directories, with files of 4 and 7 bytes against a
// level size of 4. The record read last settles whether the module counts as done, so reversing
// the two reverses the result.
TEST_F(FixStateTest, LaterRecordOfAModuleDecides) {
  Manifest m;
  m.entries = {replaced("A.DLL", 5)};
  m.level_sizes = {4};
  LogRecord here = first_fix_record(replaced("A.DLL", 5));          // \QRB\DLL: size 4
  LogRecord there = log_record("A.DLL", "\\QRB\\OLD", 5, "D:\\ARCHIVE\\A.DLL");  // size 7
  struct Case {
    std::vector<LogRecord> work;
    // True when the last record leads to the file that has the level size.
    bool marked;
  };
  const Case cases[] = {{{there, here}, true}, {{here, there}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marked ? "at level last" : "other size last");
    box.add_drive('C', "fixed");
    box.make_dir('C', "QRB/INSTALL");
    box.add_drive('D', "fixed capacity=67108864");
    put_manifest(m);
    put_module("A.DLL", "AAAA", "newA");
    box.put_file('C', "QRB/OLD/A.DLL", "AAAAAAA");
    put_work_copy(c.work);
    RunResult r = install();
    // There is no earlier log in this test, so the work copy's records are the start of the final
    // log in both cases.
    std::vector<LogRecord> expected = c.work;
    if (c.marked) {
      EXPECT_EQ(r.out,
                "ARCHIVING QRB 2.1 BASE MODULES TO D: ...\nPATCHING BASE MODULES...\n"
                "File A.DLL already patched.\n" +
                    std::string(success));
      EXPECT_EQ(box.read_file('C', "QRB/DLL/A.DLL"), "AAAA");
    } else {
      EXPECT_EQ(r.out, replaced_output({"A.DLL"}));
      EXPECT_EQ(box.read_file('C', "QRB/DLL/A.DLL"), "newA");
      // An unmarked A.DLL is replaced in the package's directory and so gains a third record.
      expected.push_back(first_fix_record(m.entries[0]));
    }
    EXPECT_EQ(compare_records(expected, log().records), "");
  }
}

// A run that stops in its second module leaves LOGU001.QRB as it was and the
// first module in LOGU001.BAK; the next run skips that module and finishes.
TEST_F(FixStateTest, InterruptedRunIsResumed) {
  Manifest m;
  m.entries = {replaced("A.DLL", 5), replaced("B.DLL", 5), replaced("C.DLL", 5)};
  // The old texts have 4 bytes too, so size alone would mark all three modules. B.DLL and C.DLL
  // are still processed on the rerun because the work copy holds no record of them.
  m.level_sizes = {4, 4, 4};
  put_manifest(m);
  put_module("A.DLL", "oldA", "newA");
  // Written straight to C: instead of through put_module, which would also supply the replacement
  // on A: and let the first run finish.
  box.put_file('C', "QRB/DLL/B.DLL", "oldB");  // its replacement is missing
  put_module("C.DLL", "oldC", "newC");
  std::vector<LogRecord> old = earlier_records(2);
  put_log(old);
  std::string log_before = box.read_file('C', log_rel);

  RunResult first = install();
  EXPECT_EQ(first.out,
            "ARCHIVING QRB 2.1 BASE MODULES TO D: ...\nPATCHING BASE MODULES...\n"
            "Copying full-module A.DLL to QRB 2.1 system ...\n"
            "Copying full-module B.DLL to QRB 2.1 system ...\n"
            "                     **WARNING**\n"
            "Replacement module, A:\\B.DLL, does not exist. Cannot install fix. Program ended.\n");
  EXPECT_EQ(box.read_file('C', log_rel), log_before);
  ParsedLog work = work_copy();
  // The work copy must be whole and readable although the run stopped halfway, since the rerun
  // depends on it.
  EXPECT_TRUE(work.complete);
  EXPECT_EQ(compare_records({first_fix_record(m.entries[0])}, work.records), "");
  // The run ends at B.DLL and does not go on to the modules behind it.
  EXPECT_EQ(box.read_file('C', "QRB/DLL/C.DLL"), "oldC");

  box.put_file('A', "B.DLL", "newB");
  RunResult second = install();
  EXPECT_EQ(second.out,
            "ARCHIVING QRB 2.1 BASE MODULES TO D: ...\nPATCHING BASE MODULES...\n"
            "File A.DLL already patched.\n"
            "Copying full-module B.DLL to QRB 2.1 system ...\n"
            "Copying full-module C.DLL to QRB 2.1 system ...\n" +
                std::string(success));
  std::vector<LogRecord> expected = old;
  // The final log has the old records followed by A.DLL, B.DLL and C.DLL once each, although two
  // runs produced them.
  for (const ManifestEntry& e : m.entries) expected.push_back(first_fix_record(e));
  EXPECT_EQ(compare_records(expected, log().records), "");
  EXPECT_FALSE(has_work_copy());
  // Still the old text: had the rerun archived A.DLL again, "newA" would stand here.
  EXPECT_EQ(box.read_file('D', "ARCHIVE/A.DLL"), "oldA");
  EXPECT_EQ(box.read_file('D', "ARCHIVE/B.DLL"), "oldB");
  EXPECT_EQ(box.read_file('C', "QRB/DLL/C.DLL"), "newC");
}

// An update that stopped after LOGU001.QRB was replaced leaves a work copy
// whose records the log already holds: it is dropped unread, so it marks
// nothing and its records are not listed twice.
TEST_F(FixStateTest, WorkCopyAlreadyInTheLogIsDropped) {
  Manifest m;
  m.entries = {replaced("A.DLL", 5)};
  m.level_sizes = {4};
  put_manifest(m);
  // At 4 bytes the module has its level size, so it would be marked as done if the work copy were
  // read.
  put_module("A.DLL", "AAAA", "newA");
  std::vector<LogRecord> old = earlier_records(2);
  // The recorded number 3 is lower than the package's 5, so the package is not refused as already
  // installed.
  LogRecord a = first_fix_record(replaced("A.DLL", 3));
  old.push_back(a);
  put_log(old);
  // Repeats the record that ends the log, which is the state an update leaves when it stops
  // between replacing the log and deleting the work copy.
  put_work_copy({a});
  RunResult r = install();
  // A.DLL stands in the log, so this is a re-fix: backed up, then replaced.
  EXPECT_EQ(r.out,
            "BACKING-UP CURRENT FILE(S) to D:\nPATCHING BASE QRB 2.1 MODULE(S) ...\n"
            "Copying full-module A.DLL to QRB 2.1 system ...\n" +
                std::string(success));
  EXPECT_EQ(box.read_file('D', "BACKUP/A.DLL"), "AAAA");
  EXPECT_EQ(box.read_file('C', "QRB/DLL/A.DLL"), "newA");
  // A re-fix record has a backup path and an empty archive path, the reverse of what a first fix
  // writes.
  LogRecord refix = first_fix_record(m.entries[0]);
  put_text(refix.archive_path, "");
  put_text(refix.backup_path, "D:\\BACKUP\\A.DLL");
  std::vector<LogRecord> expected = old;
  // The record a is in the expected log once, as part of old; merging the work copy would have
  // listed it a second time.
  expected.push_back(refix);
  EXPECT_EQ(compare_records(expected, log().records), "");
  EXPECT_FALSE(has_work_copy());
}

TEST_F(FixStateTest, MergedWorkCopyIsDeletedEvenWhenTheRunStopsLater) {
  Manifest m;
  // The package asks for 1000000 bytes of archive space while D: is held at 100 free, so the run
  // stops at the space check before any module is handled.
  m.archive_bytes = 1000000;
  put_manifest(m);
  std::vector<LogRecord> old = earlier_records(2);
  put_log(old);
  // This is the last record of the log, so the work copy counts as already merged.
  put_work_copy({old[1]});
  box.set_fixed_free_space('D', 100);
  EXPECT_EQ(install().out, "Not enough space to archive on D:\n");
  // The work copy is gone although the run failed, so it is dropped before the space check; the
  // log itself stays unchanged.
  EXPECT_FALSE(has_work_copy());
  EXPECT_EQ(compare_records(old, log().records), "");
}

}  // namespace
}  // namespace qrb_e2e
