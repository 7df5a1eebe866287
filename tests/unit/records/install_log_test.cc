/*
 * Checks the installation log: reading its records, appending to the work copy during a run,
 * merging that copy into the log at the end, listing it, and sorting modules by whether the log
 * names them. A run reads the work copy first and the log second, adds a record for a changed
 * module to the work copy, and finally writes old and new records into the log and deletes the
 * copy. The tests plant files on a fake drive, inject failing commits, and read the results back
 * with the same reader.
 */
#include "records/install_log.h"

#include <gtest/gtest.h>

#include "record_files.h"

#include <cstring>

#include "codec/result_codes.h"
#include "fake_platform.h"
#include "records/fix_state.h"
#include "records/run.h"
#include "records/tables.h"
#include "services/text_stream.h"

namespace qrb {
namespace {

using support::log_file;
using support::log_record;

// The directory of the modules these records name.
constexpr const char* dll = "\\QRB\\DLL";

using support::FakePlatform;
using support::run_until_end;

// A target system whose \QRB\INSTALL is there, empty.
void on_a_system(FakePlatform* fake) {
  fake->add_drive('C', false);
  fake->make_dir('C', "QRB/INSTALL");
}

// The bytes stored for a file on drive C; a missing file gives an empty string, the same as an
// empty one.
std::string stored_of(const FakePlatform& fake, const std::string& path) {
  const support::FakeFile* file = fake.file('C', path);
  return file == nullptr ? std::string() : file->content;
}

// Puts the bytes on the fake drive and reads them back through a text stream, so the records pass
// the same translation as in a run. The out values are filled even when the result is damaged.
LogRead read_stored(FakePlatform* fake, const std::string& stored, std::vector<LogRecord>* out,
                    std::uint32_t* count) {
  fake->put('C', "LOG", stored);
  std::unique_ptr<TextReader> reader;
  EXPECT_EQ(open_text_read("C:\\LOG", &reader), 0);
  return read_log_records(reader.get(), out, count);
}

TEST(InstallLogTest, RoundTripKeepsOrderAndCount) {
  FakePlatform fake;
  on_a_system(&fake);
  std::vector<LogRecord> records;
  // The numbers 0 to 59 include 10 and 26, the bytes 0x0A and 0x1A, which a text stream could take
  // for a line end and an end of file.
  for (int i = 0; i < 60; ++i) records.push_back(log_record(("M" + std::to_string(i)).c_str(), dll, i));
  std::vector<LogRecord> read;
  std::uint32_t count = 0;
  EXPECT_EQ(read_stored(&fake, log_file(records, 60), &read, &count), LogRead::ok);
  ASSERT_EQ(read.size(), 60u);
  EXPECT_EQ(read[59].pak_num, 59);
  EXPECT_EQ(field_text(read[10].module_name), "M10");
}

TEST(InstallLogTest, CountLargerThanTheFileIsDamageAndAllocatesNoMore) {
  FakePlatform fake;
  on_a_system(&fake);
  std::vector<LogRecord> read;
  std::uint32_t count = 0;
  EXPECT_EQ(read_stored(&fake, log_file({log_record("A", dll, 1)}, 0xFFFFFFF0u), &read, &count),
            LogRead::damaged);
  // The count comes back as the file states it, while the vector holds the one record that was
  // really there.
  EXPECT_EQ(count, 0xFFFFFFF0u);
  EXPECT_EQ(read.size(), 1u);
  // A buffer reserved from the stated count would ask for memory for some four billion records;
  // this bound shows that it grows with the records read.
  EXPECT_LE(read.capacity(), 2u);
  EXPECT_EQ(read_stored(&fake, "", &read, &count), LogRead::damaged);
}

TEST(InstallLogTest, DamageMessagesNameTheFile) {
  EXPECT_EQ(damaged_log_message("C:\\QRB\\INSTALL\\LOGU001.QRB", 2, 5),
            "C:\\QRB\\INSTALL\\LOGU001.QRB is damaged: it ends after 2 of its 5 records. "
            "Program ended.\n");
  // With both numbers at zero the message speaks of a missing count, as for a file that ends
  // before it.
  EXPECT_EQ(damaged_log_message("X", 0, 0),
            "X is damaged: it ends before its record count. Program ended.\n");
}

TEST(InstallLogTest, AppendRewritesTheWorkCopyWithTheNewRecordLast) {
  FakePlatform fake;
  on_a_system(&fake);
  std::vector<LogRecord> log_copy;
  ASSERT_FALSE(append_log_record(log_record("A.DLL", dll, 3), "C:", &log_copy).ends());
  // The file is rewritten as a whole from the vector, so the second call needs the same log_copy
  // that the first one extended.
  ASSERT_FALSE(append_log_record(log_record("B.DLL", dll, 3), "C:", &log_copy).ends());
  EXPECT_EQ(log_copy.size(), 2u);
  std::vector<LogRecord> read;
  std::uint32_t count = 0;
  EXPECT_EQ(read_stored(&fake, stored_of(fake, "QRB/INSTALL/LOGU001.BAK"), &read, &count),
            LogRead::ok);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(field_text(read[0].module_name), "A.DLL");
  EXPECT_EQ(field_text(read[1].module_name), "B.DLL");
}

TEST(InstallLogTest, AppendThatCannotWriteEndsTheProgram) {
  FakePlatform fake;
  on_a_system(&fake);
  std::vector<LogRecord> log_copy;
  // The failure is set on commit, after the writing has gone through, so it strikes at the last
  // moment that the work copy can fail.
  fake.inject(support::FakeOp::commit, "C:\\QRB\\INSTALL\\LOGU001.BAK", rc_disk_full);
  auto ending = run_until_end(
      &fake, [&] { return append_log_record(log_record("A.DLL", dll, 3), "C:", &log_copy); });
  // The record is not kept in memory when it could not be stored, so the vector and the file still
  // agree.
  EXPECT_TRUE(log_copy.empty());
  EXPECT_TRUE(ending.ended);
  EXPECT_EQ(ending.output,
            "The module A.DLL was changed but could not be recorded in "
            "C:\\QRB\\INSTALL\\LOGU001.BAK (error 112, the disk is full).\nProgram ended.\n");
}

// Reads both files in the order of a run. The work copy must come first, because read_install_log
// keeps full records just for the modules it names. A failed ASSERT in here returns from this
// helper and not from the test that called it.
void read_log_as_a_run_does(FakePlatform* fake, Installation* tables, InstallLogFile* log_read) {
  bool found = false;
  ASSERT_FALSE(load_log_copy("C:\\QRB\\INSTALL\\LOGU001.BAK", &tables->log_copy, &found).ends());
  std::unique_ptr<TextReader> reader;
  ASSERT_EQ(open_text_read("C:\\QRB\\INSTALL\\LOGU001.QRB", &reader), 0);
  ASSERT_FALSE(read_install_log(reader.get(), "QRB", tables, log_read).ends());
  ASSERT_TRUE(log_read->present);
  (void)fake;
}

TEST(InstallLogTest, UpdateAppendsTheWorkCopyOnceAndDeletesIt) {
  FakePlatform fake;
  on_a_system(&fake);
  Installation tables;
  // 0x0A in a count and in a record: the carried-over bytes keep their pairs.
  std::vector<LogRecord> old = {log_record("OLD1", dll, 1), log_record("OLD2", dll, 10),
                                log_record("OLD3", dll, 3)};
  // Together with the three above this makes ten records, so the count itself contains the byte
  // 0x0A.
  for (int i = 0; i < 7; ++i) old.push_back(log_record(("MORE" + std::to_string(i)).c_str(), dll, 2));
  // The 0x1A after the last record is an end-of-file mark, which must not be counted as damage or
  // end up between old and new records.
  fake.put('C', "QRB/INSTALL/LOGU001.QRB", log_file(old, 10) + "\x1a");
  // The work copy holds one record the log already has (an update that was
  // cut short) and two new ones.
  fake.put('C', "QRB/INSTALL/LOGU001.BAK",
           log_file({log_record("OLD3", dll, 3), log_record("NEW1", dll, 4), log_record("NEW2", dll, 4)}, 3));
  InstallLogFile log_read;
  read_log_as_a_run_does(&fake, &tables, &log_read);
  EXPECT_EQ(tables.install_log.size(), 1u);  // only OLD3 is named by the work copy
  // The package numbers are kept for the whole log, although just one full record is.
  EXPECT_EQ(tables.install_log_pak_nums.size(), 10u);
  EXPECT_EQ(log_read.count, 10u);
  EXPECT_FALSE(update_install_log("C:", log_read, tables).ends());
  EXPECT_EQ(fake.output, "Fix successfully applied.\n");
  EXPECT_EQ(fake.file('C', "QRB/INSTALL/LOGU001.BAK"), nullptr);
  std::vector<LogRecord> read;
  std::uint32_t count = 0;
  EXPECT_EQ(read_stored(&fake, stored_of(fake, "QRB/INSTALL/LOGU001.QRB"), &read, &count),
            LogRead::ok);
  // Ten old records and three in the work copy, less OLD3 which the log already has, make 12.
  // Adding it again would give 13.
  ASSERT_EQ(count, 12u);
  ASSERT_EQ(read.size(), 12u);
  // The old records are compared byte for byte, since a field comparison would miss changed bytes
  // behind a text's end.
  for (std::size_t i = 0; i < old.size(); ++i)
    EXPECT_EQ(std::memcmp(&read[i], &old[i], sizeof old[i]), 0) << i;
  EXPECT_EQ(field_text(read[10].module_name), "NEW1");
  EXPECT_EQ(field_text(read[11].module_name), "NEW2");
}

TEST(InstallLogTest, LogChangedDuringTheRunIsNotCarriedOver) {
  FakePlatform fake;
  on_a_system(&fake);
  Installation tables;
  fake.put('C', "QRB/INSTALL/LOGU001.QRB", log_file({log_record("OLD1", dll, 1)}, 1));
  fake.put('C', "QRB/INSTALL/LOGU001.BAK", log_file({log_record("NEW1", dll, 4)}, 1));
  InstallLogFile log_read;
  read_log_as_a_run_does(&fake, &tables, &log_read);
  // Two more bytes after the log was read make it differ from what log_read describes; carrying it
  // over on the old description could lose or mangle records.
  fake.medium('C')->files.at("QRB/INSTALL/LOGU001.QRB").content += "xx";
  auto ending = run_until_end(&fake, [&] { return update_install_log("C:", log_read, tables); });
  EXPECT_TRUE(ending.ended);
  EXPECT_NE(ending.output.find("Could not write the installation log"), std::string::npos);
  // The work copy stays, so this run's records are not lost with the refused update.
  EXPECT_NE(fake.file('C', "QRB/INSTALL/LOGU001.BAK"), nullptr);
}

TEST(InstallLogTest, FailedUpdateKeepsBothFilesAndSaysSo) {
  FakePlatform fake;
  on_a_system(&fake);
  Installation tables;
  fake.put('C', "QRB/INSTALL/LOGU001.QRB", "old");
  fake.put('C', "QRB/INSTALL/LOGU001.BAK", log_file({log_record("NEW1", dll, 4)}, 1));
  // The commit of the log fails, so the message has to name the log, the error and the work copy
  // that the next run will need.
  fake.inject(support::FakeOp::commit, "C:\\QRB\\INSTALL\\LOGU001.QRB", rc_disk_full);
  auto ending =
      run_until_end(&fake, [&] { return update_install_log("C:", InstallLogFile{}, tables); });
  EXPECT_TRUE(ending.ended);
  EXPECT_EQ(ending.output,
            "Could not write the installation log C:\\QRB\\INSTALL\\LOGU001.QRB (error 112, the disk is full).\n"
            "The records of this run are kept in C:\\QRB\\INSTALL\\LOGU001.BAK for the next run. "
            "Program ended.\n");
}

TEST(InstallLogTest, ListingShowsTheRecordsThenWhatIsWrongWithTheFile) {
  // One stored file and the text that its listing must end with. The counts differ from the
  // records present in both damaged cases: 2 stated for 1, and 1 stated for 2.
  const struct {
    const char* what;
    std::string stored;
    const char* last_line;
  } cases[] = {
      {"whole", log_file({log_record("A.DLL", dll, 3)}, 1), "Backup path: \n"},
      {"short", log_file({log_record("A.DLL", dll, 3)}, 2),
       "C:\\QRB\\INSTALL\\LOGU001.QRB is damaged: it ends after 1 of its 2 records. "
       "Program ended.\n"},
      {"overlong", log_file({log_record("A.DLL", dll, 3), log_record("B.DLL", dll, 3)}, 1),
       "C:\\QRB\\INSTALL\\LOGU001.QRB is damaged: it holds more than its 1 records. "
       "Program ended.\n"},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    on_a_system(&fake);
  on_a_system(&fake);
    fake.put('C', "QRB/INSTALL/LOGU001.QRB", c.stored);
    auto listing = run_until_end(&fake, [] { return list_install_log("C:"); });
    // Both damage messages begin with the path, and so with C, while the line of the whole file
    // begins with B; that letter tells whether the listing must end the program.
    EXPECT_EQ(listing.ended, c.last_line[0] == 'C') << c.what;
    // The record is listed even from a damaged file, and at a fixed offset, so the text before it
    // has the same length in each case.
    EXPECT_EQ(fake.output.find("Updated: A.DLL, pathname: \\QRB\\DLL, patchname: \n"), 73u) << c.what;
    // In the overlong file B.DLL lies beyond the stated count of 1 and must not be listed.
    EXPECT_EQ(fake.output.find("B.DLL"), std::string::npos) << c.what;
    std::string last = c.last_line;
    ASSERT_GE(fake.output.size(), last.size()) << c.what;
    EXPECT_EQ(fake.output.substr(fake.output.size() - last.size()), last) << c.what;
  }
}

TEST(InstallLogTest, WorkCopyAlreadyMerged) {
  std::vector<LogRecord> log = {log_record("A", dll, 1), log_record("B", dll, 2)};
  // The copy counts as merged when the log has its records, compared by package as well as by
  // name: C is missing in the second check, and B has another package in the third. An empty copy
  // is not merged.
  EXPECT_TRUE(log_copy_already_merged(log, {log_record("B", dll, 2)}));
  EXPECT_FALSE(log_copy_already_merged(log, {log_record("B", dll, 2), log_record("C", dll, 2)}));
  EXPECT_FALSE(log_copy_already_merged(log, {log_record("B", dll, 3)}));
  EXPECT_FALSE(log_copy_already_merged(log, {}));
}

TEST(ClassifyTest, ModulesInTheLogAreRefixesWhateverTheirCase) {
  Installation tables;
  // The log has upper-case names and the manifest lower-case ones, and SAMPLE.DLL is there twice
  // so that its oldest and newest records differ.
  tables.install_log = {log_record("SAMPLE.DLL", dll, 1), log_record("B.DLL", dll, 1),
                        log_record("SAMPLE.DLL", dll, 2)};
  const char* names[] = {"new.dll", "b.dll", "sample.dll"};
  tables.manifest_header.entry_count = 3;
  for (int i = 0; i < 3; ++i) {
    set_field(tables.manifest_entries[i].module_name, names[i]);
    tables.manifest_entries[i].apply_patch = i;  // 0, 1, 2: only 1 patches
  }
  WorkLists work;
  // Two of the three modules are named in the log; new.dll is not and becomes a first fix.
  EXPECT_EQ(classify_modules(tables, &work), 2u);
  ASSERT_EQ(work.first_fix.size(), 1u);
  EXPECT_EQ(field_text(work.first_fix[0].module_name), "new.dll");
  EXPECT_EQ(work.first_fix[0].apply_patch, 'N');
  // The list follows the manifest's order, b.dll before sample.dll, and not the log's, where
  // SAMPLE.DLL comes first.
  EXPECT_EQ(field_text(work.refix[0].module_name), "b.dll");
  EXPECT_EQ(work.refix[0].apply_patch, 'Y');
  EXPECT_EQ(work.refix[1].apply_patch, 'N');
  EXPECT_EQ(field_text(work.refix[1].archive_path), "");
  // The searches return an index into the log: SAMPLE.DLL is at 0 and 2, so the newest is 2 and
  // the oldest 0.
  EXPECT_EQ(find_newest_log_record(tables.install_log, field_text(work.refix[1].module_name)), 2);
  EXPECT_EQ(find_oldest_log_record(tables.install_log, field_text(work.refix[1].module_name)), 0);
}

}  // namespace
}  // namespace qrb
