// The diskette protocol of the archive phase over the fake platform: a
// diskette is asked for whenever none is ready, a module that does not fit
// asks for another, one that fits on no diskette of the size says what it
// needs, and the fix diskette is asked back at the end.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/log_record.h"
#include "fake_platform.h"
#include "record_files.h"
#include "records/run.h"
#include "records/tables.h"
#include "safeguard/archive.h"

namespace qrb {
namespace {

using support::FakeMedium;

// The first fix of a module of `base_size` bytes in \QRB\DLL by package 1234.
LogRecord first_fix(const std::string& name, std::uint32_t base_size) {
  LogRecord r = support::log_record(name, "\\QRB\\DLL", 1234);
  r.base_size = base_size;
  return r;
}

class DiskettePhaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.add_drive('A', true, 2048);
    fake_.add_drive('B', true);
    fake_.add_drive('C', false);
    fake_.put('B', "module.log", "manifest");
    first_diskette_ = fake_.medium('A');
  }

  // Each time the installer waits for a key with `prompt` the last line it
  // printed, the next medium of `media` goes into drive A.
  void change_diskettes_on(const std::string& prompt, std::vector<std::shared_ptr<FakeMedium>> media) {
    media_ = std::move(media);
    fake_.on_read = [this, prompt] {
      if (next_ < media_.size() && fake_.output.size() >= prompt.size() &&
          fake_.output.compare(fake_.output.size() - prompt.size(), prompt.size(), prompt) == 0 &&
          fake_.output.size() != last_swap_) {
        fake_.insert('A', media_[next_++]);
        last_swap_ = fake_.output.size();
      }
    };
  }

  support::FakePlatform fake_;
  std::shared_ptr<FakeMedium> first_diskette_;
  std::vector<std::shared_ptr<FakeMedium>> media_;
  std::size_t next_ = 0;
  std::size_t last_swap_ = 0;
  qrb::Run run_{"B:", "C:", "A:"};
};

const std::string place_archive =
    "Place ARCHIVE/BACKUP diskette in A: drive and press any key to continue\n";

TEST_F(DiskettePhaseTest, AModuleThatDoesNotFitGoesOntoTheNextDiskette) {
  fake_.put('C', "QRB/DLL/X.DLL", std::string(600, 'x'));
  fake_.put('C', "QRB/DLL/Y.DLL", std::string(1500, 'y'));
  run_.work.first_fix = {first_fix("X.DLL", 600), first_fix("Y.DLL", 1500)};
  auto second = std::make_shared<FakeMedium>();
  // The first prompt finds the first diskette in the drive; the second one
  // gets the second diskette.
  fake_.input = "\n\n\n";
  fake_.insert('A', nullptr);
  change_diskettes_on(place_archive, {first_diskette_, second});

  EXPECT_FALSE(archive_phase(&run_).ends());

  EXPECT_EQ(fake_.output,
            "ARCHIVING BASE QRB 2.1 MODULES TO DISKETTE ...\n" + place_archive +
                "Not enough room on this diskette for file, Y.DLL.\n" + place_archive +
                "Place fix diskette back in B:\n"
                "Hit any key when ready\n");
  ASSERT_TRUE(first_diskette_->files.count("ARCHIVE/X.DLL"));
  EXPECT_EQ(first_diskette_->files.at("ARCHIVE/X.DLL").content, std::string(600, 'x'));
  EXPECT_FALSE(first_diskette_->files.count("ARCHIVE/Y.DLL"));
  ASSERT_TRUE(second->files.count("ARCHIVE/Y.DLL"));
  EXPECT_EQ(first_diskette_->label, "1234VOL");
  EXPECT_EQ(second->label, "1234VOL");
  EXPECT_EQ(field_text(run_.work.first_fix[0].archive_path), "A:\\ARCHIVE\\X.DLL");
  EXPECT_EQ(field_text(run_.work.first_fix[1].archive_path), "A:\\ARCHIVE\\Y.DLL");
  EXPECT_EQ(field_text(run_.work.first_fix[1].archive_volume), "1234VOL");
  EXPECT_TRUE(run_.archive_diskette_ready);
}

TEST_F(DiskettePhaseTest, AModuleLargerThanAnEmptyDisketteSaysWhatItNeedsAndEndsWithTheInput) {
  fake_.put('C', "QRB/DLL/BIG.DLL", std::string(4000, 'b'));
  run_.work.first_fix = {first_fix("BIG.DLL", 4000)};
  fake_.input = "\n";  // one key: the first diskette, then no answer more

  support::StepEnd ending = support::run_until_end(&fake_, [this] { return archive_phase(&run_); });

  EXPECT_TRUE(ending.ended);
  EXPECT_EQ(ending.output,
            "ARCHIVING BASE QRB 2.1 MODULES TO DISKETTE ...\n" + place_archive +
                "Not enough room on this diskette for file, BIG.DLL.\n"
                "The file is larger than all the free space of this diskette: it needs 4001 bytes "
                "free, and the diskette has 2048.\n" +
                place_archive + "Program ended.\n");
  EXPECT_TRUE(first_diskette_->files.empty());
}

TEST_F(DiskettePhaseTest, AModuleAlreadyAtTheNewLevelIsReportedAndNotCopied) {
  fake_.put('C', "QRB/DLL/X.DLL", std::string(600, 'x'));
  run_.work.first_fix = {first_fix("X.DLL", 600)};
  run_.tables.manifest_header.entry_count = 1;
  set_field(run_.tables.manifest_entries[0].module_name, "X.DLL");
  run_.work.at_new_level = {true};
  fake_.input = "\n\n";

  EXPECT_FALSE(archive_phase(&run_).ends());

  EXPECT_EQ(fake_.output, "ARCHIVING BASE QRB 2.1 MODULES TO DISKETTE ...\n" + place_archive +
                              "File, X.DLL, already patched.\n"
                              "Place fix diskette back in B:\n"
                              "Hit any key when ready\n");
  EXPECT_FALSE(first_diskette_->files.count("ARCHIVE/X.DLL"));
}

TEST_F(DiskettePhaseTest, ADrivelessArchiveEndsTheRun) {
  run_.work.first_fix = {first_fix("X.DLL", 600)};
  fake_.input = "\n";
  fake_.insert('A', nullptr);

  support::StepEnd ending = support::run_until_end(&fake_, [this] { return archive_phase(&run_); });

  EXPECT_TRUE(ending.ended);
  EXPECT_EQ(ending.output, "ARCHIVING BASE QRB 2.1 MODULES TO DISKETTE ...\n" + place_archive +
                               "Could not change drives to A:. Program ended.\n");
}

}  // namespace
}  // namespace qrb
