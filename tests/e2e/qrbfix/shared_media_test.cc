// Two installs started together on two targets, C: and E:, that share a
// medium: one archive drive, one fix package, or both. Each run reads the
// shared package's tool, patch files and modules while the other runs and
// copies them, and both make and fill the same \ARCHIVE or \BACKUP. Round
// after round, both must finish with their whole output, every module at
// the new level, both logs complete and nothing lost on the shared drive.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "e2e/fault_stage.h"
#include "e2e/flow_fixture.h"

namespace qrb_e2e {
namespace {

constexpr int rounds = 40;
constexpr std::int32_t old_pak = 1100;
constexpr std::int32_t new_pak = 1200;

struct Module {
  const char* name;
  const char* dir;
  bool patch;
};
const Module modules[] = {
    {"X.DLL", "\\QRB\\DLL", true},
    {"Y.DLL", "\\QRB\\DLL", true},
    {"R.EXE", "\\QRB\\BIN", false},
};

std::string base_of(const Module& m) { return std::string(m.name) + " base"; }
std::string old_level_of(const Module& m) { return std::string(m.name) + " at 1100"; }
std::string new_level_of(const Module& m) { return std::string(m.name) + " at 1200, new"; }
std::string patchname_of(const Module& m) {
  return m.patch ? std::string(m.name).substr(0, 1) + ".PAT" : "UNUSED.PAT";
}

struct Target {
  char drive;
  char package;
  char archive;
};

struct SharingCase {
  const char* name;
  bool refix;   // false: first fixes of package 1200; true: 1200 over 1100
  Target first;
  Target second;
};

class SharedMediaTest : public ::testing::Test {
 protected:
  // The patch tool writes the patch file's content over the module; it
  // takes a moment, as a real one does, so that the other run meets it
  // running.
  void write_package(char drive) {
    box.add_drive(drive, "fixed");
    StandInTool tool;
    tool.extra_shell = "sleep 0.02\ncat \"$5\" > \"${3#-f:}\"\n";
    write_stand_in_tool(box.host_path(drive, "PATCH.EXE"), tool);
    Manifest manifest;
    for (const Module& m : modules) {
      manifest.entries.push_back(manifest_entry(m.name, m.dir, new_pak, m.patch ? 1 : 0,
                                                patchname_of(m),
                                                static_cast<std::uint32_t>(base_of(m).size())));
      manifest.level_sizes.push_back(static_cast<std::int32_t>(new_level_of(m).size()));
      box.put_file(drive, m.patch ? patchname_of(m) : m.name, new_level_of(m));
    }
    box.put_file(drive, "module.log", manifest_file(manifest));
  }

  // The earlier package archived every module's base on the drive `archive`.
  std::vector<LogRecord> earlier_records(char archive) const {
    std::vector<LogRecord> records;
    for (const Module& m : modules) {
      LogRecord r = log_record(m.name, m.dir, old_pak,
                               std::string(1, archive) + ":\\ARCHIVE\\" + m.name);
      r.apply_patch = m.patch ? 'Y' : 'N';
      records.push_back(r);
    }
    return records;
  }

  void write_target(const Target& t, bool refix) {
    box.add_drive(t.drive, "fixed");
    box.make_dir(t.drive, "QRB/INSTALL");
    StandInTool atrkit;
    atrkit.extra_shell = "if [ \"$3\" = /S ]; then printf 'ea of %s\\n' \"$1\" > TEMPEA.EAS; fi\n";
    write_stand_in_tool(box.host_path(t.drive, "QRB/ATRKIT.EXE"), atrkit);
    for (const Module& m : modules) {
      box.put_file(t.drive, rel_path(m.dir, m.name), refix ? old_level_of(m) : base_of(m));
      if (refix) box.put_file(t.archive, std::string("ARCHIVE/") + m.name, base_of(m));
    }
    if (refix) box.put_file(t.drive, "QRB/INSTALL/LOGU001.QRB", log_file(earlier_records(t.archive)));
  }

  // Each package is written once for a case: the runs only read it. The
  // archive drives and the targets start afresh every round.
  void set_up_round(const SharingCase& c, std::set<char>* packages) {
    for (const Target* t : {&c.first, &c.second}) {
      if (packages->insert(t->package).second) write_package(t->package);
      box.add_drive(t->archive, "fixed");
    }
    write_target(c.first, c.refix);
    write_target(c.second, c.refix);
    // Written once: a run that rewrote the table would let the other read
    // it half written.
    write_host_file(box.table_path(), box.drive_table());
    box.set_drives_env(box.table_path());
  }

  static std::string expected_output(const Target& t, bool refix) {
    std::string archive(1, t.archive);
    std::string out = refix ? "BACKING-UP CURRENT FILE(S) to " + archive + ":\n" +
                                  "PATCHING BASE QRB 2.1 MODULE(S) ...\n"
                            : "ARCHIVING QRB 2.1 BASE MODULES TO " + archive + ": ...\n" +
                                  "PATCHING BASE MODULES...\n";
    for (const Module& m : modules) {
      if (m.patch)
        out += std::string("PATCHING ") + m.name + (refix ? " ...\n" : " ... \n");
      else
        out += std::string("Copying full-module ") + m.name + " to QRB 2.1 system ...\n";
    }
    return out + "Fix successfully applied.\n";
  }

  std::vector<LogRecord> expected_log(const Target& t, bool refix) const {
    std::vector<LogRecord> records = refix ? earlier_records(t.archive) : std::vector<LogRecord>{};
    std::string archive(1, t.archive);
    for (const Module& m : modules) {
      LogRecord r = log_record(m.name, m.dir, new_pak);
      put_text(r.patchname, patchname_of(m));
      r.base_size = static_cast<std::uint32_t>(base_of(m).size());
      r.apply_patch = m.patch ? 'Y' : 'N';
      put_text(refix ? r.backup_path : r.archive_path,
               archive + (refix ? ":\\BACKUP\\" : ":\\ARCHIVE\\") + m.name);
      records.push_back(r);
    }
    return records;
  }

  // What one target and its archive drive hold after the run.
  void expect_finished(const Target& t, bool refix) {
    for (const Module& m : modules) {
      EXPECT_EQ(box.read_file(t.drive, rel_path(m.dir, m.name)), new_level_of(m)) << m.name;
      EXPECT_EQ(box.read_file(t.archive, std::string("ARCHIVE/") + m.name), base_of(m));
      if (refix) {
        EXPECT_EQ(box.read_file(t.archive, std::string("BACKUP/") + m.name), old_level_of(m));
      }
    }
    ParsedLog log = parse_log_file(box.read_file(t.drive, "QRB/INSTALL/LOGU001.QRB"));
    EXPECT_TRUE(log.complete);
    EXPECT_EQ(compare_records(expected_log(t, refix), log.records), "");
    EXPECT_FALSE(box.exists(t.drive, "QRB/INSTALL/LOGU001.BAK"));
  }

  Sandbox box;
};

TEST_F(SharedMediaTest, TwoRunsSharingAMediumBothFinishEveryRound) {
  const SharingCase cases[] = {
      {"first fixes, one archive drive", false, {'C', 'B', 'D'}, {'E', 'G', 'D'}},
      {"first fixes, one package", false, {'C', 'B', 'D'}, {'E', 'B', 'H'}},
      {"re-fixes, one package and one archive drive", true, {'C', 'B', 'D'}, {'E', 'B', 'D'}},
  };
  for (const SharingCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::set<char> packages;
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      set_up_round(c, &packages);
      std::unique_ptr<PtySession> first =
          box.start_pty({std::string(1, c.first.package) + ":", std::string(1, c.first.drive) + ":",
                         std::string(1, c.first.archive) + ":"});
      std::unique_ptr<PtySession> second = box.start_pty(
          {std::string(1, c.second.package) + ":", std::string(1, c.second.drive) + ":",
           std::string(1, c.second.archive) + ":"});
      EXPECT_EQ(first->wait_exit(), 0);
      EXPECT_EQ(second->wait_exit(), 0);
      bool both_whole = first->transcript() == expected_output(c.first, c.refix) &&
                        second->transcript() == expected_output(c.second, c.refix);
      EXPECT_EQ(first->transcript(), expected_output(c.first, c.refix));
      EXPECT_EQ(second->transcript(), expected_output(c.second, c.refix));
      expect_finished(c.first, c.refix);
      expect_finished(c.second, c.refix);
      EXPECT_TRUE(temporary_files(box.snapshot_all()).empty());
      if (!both_whole) break;  // one failing round tells it; the rest would repeat it
    }
  }
}

}  // namespace
}  // namespace qrb_e2e
