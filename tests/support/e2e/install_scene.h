#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "e2e/harness.h"

// The usual stage of an installer run: the QRB system on C: (with
// \QRB\INSTALL and \QRB\DLL), the fix package on the diskette drive A: and
// a roomy fixed archive drive D:. With a fixed archive drive no diskette is
// ever asked for, so a run needs no answers.
namespace qrb_e2e {

inline constexpr const char* log_rel = "QRB/INSTALL/LOGU001.QRB";
inline constexpr const char* work_rel = "QRB/INSTALL/LOGU001.BAK";
inline constexpr const char* cannot_install = "Cannot install fix. Program ended.\n";
inline constexpr const char* success = "Fix successfully applied.\n";

class InstallScene : public ::testing::Test {
 protected:
  InstallScene() {
    box.add_drive('C', "fixed");
    box.make_dir('C', "QRB/INSTALL");
    box.make_dir('C', "QRB/DLL");
    box.add_drive('A', "removable");
    box.add_drive('D', "fixed capacity=67108864");
  }

  void put_manifest(const Manifest& manifest) {
    box.put_file('A', "module.log", manifest_file(manifest));
  }
  void put_log(const std::vector<LogRecord>& records, long long count = -1) {
    box.put_file('C', log_rel, log_file(records, count));
  }
  void put_work_copy(const std::vector<LogRecord>& records, long long count = -1) {
    box.put_file('C', work_rel, log_file(records, count));
  }
  ParsedLog log() const { return parse_log_file(box.read_file('C', log_rel)); }
  ParsedLog work_copy() const { return parse_log_file(box.read_file('C', work_rel)); }
  bool has_work_copy() const { return box.exists('C', work_rel); }

  // An installed module in \QRB\DLL and its replacement on the fix package.
  void put_module(const std::string& name, const std::string& installed,
                  const std::string& replacement) {
    box.put_file('C', "QRB/DLL/" + name, installed);
    box.put_file('A', name, replacement);
  }

  RunResult install() { return box.run({"A:", "C:", "D:"}); }
  RunResult list() { return box.run({"C:"}); }

  Sandbox box;
};

// A manifest entry of package `pak` whose module in \QRB\DLL is replaced.
inline ManifestEntry replaced(const std::string& name, std::int32_t pak) {
  return manifest_entry(name, "\\QRB\\DLL", pak);
}

// The record a first fix of `entry` with the fixed archive drive D: writes.
inline LogRecord first_fix_record(const ManifestEntry& entry, const std::string& archive = "D:") {
  LogRecord r = log_record("", "", entry.pak_num);
  std::memcpy(r.module_name, entry.module_name, sizeof r.module_name);
  std::memcpy(r.pathname, entry.pathname, sizeof r.pathname);
  std::memcpy(r.patchname, entry.patchname, sizeof r.patchname);
  std::memcpy(r.carried_text_1, entry.carried_text_1, sizeof r.carried_text_1);
  std::memcpy(r.carried_text_2, entry.carried_text_2, sizeof r.carried_text_2);
  r.base_size = entry.base_size;
  r.carried_value = entry.carried_value;
  r.apply_patch = entry.apply_patch == 1 ? 'Y' : 'N';
  put_text(r.archive_path, archive + "\\ARCHIVE\\" + field_text(entry.module_name));
  return r;
}

// What a run prints that replaces the given first-fix modules, archiving
// them to D:, and completes.
inline std::string replaced_output(const std::vector<std::string>& names) {
  std::string out = "ARCHIVING QRB 2.1 BASE MODULES TO D: ...\nPATCHING BASE MODULES...\n";
  for (const std::string& name : names)
    out += "Copying full-module " + name + " to QRB 2.1 system ...\n";
  return out + success;
}

// The listing of `records`, as the one-argument mode prints it.
inline std::string listing_of(const std::vector<LogRecord>& records) {
  std::string out;
  for (const LogRecord& r : records) {
    out += std::string(72, '-') + "\n";
    out += "Updated: " + field_text(r.module_name) + ", pathname: " + field_text(r.pathname) +
           ", patchname: " + field_text(r.patchname) + "\n";
    out += "Pak_num: " + std::to_string(r.pak_num) + "\n";
    out += "Archive path: " + field_text(r.archive_path) + "\n";
    out += "Backup path: " + field_text(r.backup_path) + "\n";
  }
  return out;
}

// `n` distinct records of earlier packages, for logs of any length.
inline std::vector<LogRecord> earlier_records(int n, std::int32_t pak = 3) {
  std::vector<LogRecord> out;
  for (int i = 0; i < n; ++i) {
    std::string name = "OLD" + std::to_string(i) + ".DLL";
    out.push_back(log_record(name, "\\QRB\\DLL", pak, "D:\\ARCHIVE\\" + name));
  }
  return out;
}

}  // namespace qrb_e2e
