/*
 * Decides from package numbers and file sizes whether a package may be installed and which of its
 * modules already stand at the new level. check_fix_state loads an interrupted run's work copy
 * into the log copy and hands over to judge_fix_state, which drops that copy when the log already
 * holds its records, compares the package number with those logged, and only then sets the flags.
 * The flags run parallel to the manifest entries and share their index.
 */
#include "records/fix_state.h"

#include "codec/installer_files.h"
#include "codec/letter_case.h"
#include "codec/result_codes.h"
#include "records/install_log.h"
#include "records/tables.h"
#include "services/drive_services.h"
#include "services/file_services.h"

namespace qrb {
namespace {

// Package numbers from 1000 up are treated as single fixes, lower ones as cumulative packages, and
// 0 as no package.
constexpr std::uint32_t first_single_fix = 1000;

}  // namespace

std::optional<Finding> installed_finding(const InstalledCheck& check) {
  if (check.verdict == InstalledVerdict::single_fix_installed)
    return stop_finding("fix_installed",
                        "                       **WARNING**\n"
                        "Your LOGU001.QRB file indicates that this fix is already installed.\n"
                        "Program ended.\n");
  if (check.verdict == InstalledVerdict::included_in_cumulative)
    return stop_finding("included_in_cumulative",
                        "The fix package you are installing is already applied on your\n"
                        "QRB 2.1 system. Current fix package includes what you are now trying\n"
                        "to install. Program ended.\n");
  return std::nullopt;
}

namespace {

// Reads a LOGU001.BAK left by an interrupted run into the log copy records;
// without one the log copy is empty.
Ending load_interrupted_work_copy(const std::string& target_drive, Installation* tables) {
  bool found = false;
  Ending ending =
      load_log_copy(installer_file_path(target_drive, work_copy_name), &tables->log_copy, &found);
  // load_log_copy leaves the records as they were when there is no file, so they are emptied here.
  if (!ending.ends() && !found) tables->log_copy.clear();
  return ending;
}

}  // namespace

// A cumulative package contains every earlier one, so one at or below an
// installed cumulative package has nothing to add; a single fix is refused
// only by its own record. The first record that decides is the one named.
InstalledCheck judge_installed(std::uint32_t package, const std::vector<std::int32_t>& pak_nums) {
  for (std::int32_t pak_num : pak_nums) {
    // Unsigned, a negative number in the log lies far above 1000 (-1 becomes 4294967295) and so
    // cannot pass for a cumulative package.
    std::uint32_t installed = static_cast<std::uint32_t>(pak_num);
    // With 3 and 7 in the log, cumulative package 5 is refused by 7, while package 8 and single
    // fix 1200 go on.
    if (package >= first_single_fix) {
      if (installed == package) return {InstalledVerdict::single_fix_installed, pak_num};
    } else if (package != 0 && installed >= package && installed < first_single_fix) {
      return {InstalledVerdict::included_in_cumulative, pak_num};
    }
  }
  return {InstalledVerdict::not_installed, 0};
}

// The vector must already hold one flag per manifest entry, as judge_fix_state arranges, since it
// is indexed here without a check.
void mark_modules_at_new_level(const std::string& target_drive, const Installation& tables,
                               std::vector<bool>* at_new_level) {
  for (const LogRecord& record : tables.log_copy) {
    std::int64_t size = 0;
    if (file_size(module_path(target_drive, record), &size) != 0) continue;
    int index = find_manifest_entry(tables, field_text(record.module_name));
    if (index < 0) continue;
    (*at_new_level)[static_cast<std::size_t>(index)] = size == level_size(tables, index);
  }
}

// An update that crashed after replacing LOGU001.QRB leaves a work copy whose
// records the log already holds: it says nothing about this run and goes.
std::optional<Finding> judge_fix_state(const std::string& target_drive, Installation* tables,
                                       std::vector<bool>* at_new_level) {
  // Sized and cleared before anything can return, so a refused package leaves every flag false.
  at_new_level->assign(tables->manifest_header.entry_count, false);
  // Comes before the marking, which reads the log copy: stale records left in it could set flags
  // for this run. It also comes before the refusal, so the work copy is dropped even when the
  // package is refused.
  if (log_copy_already_merged(tables->install_log, tables->log_copy)) {
    delete_file(installer_file_path(target_drive, work_copy_name));
    tables->log_copy.clear();
  }
  // The first entry's number stands for the whole package; an empty manifest gives 0, which
  // judge_installed lets through.
  std::uint32_t package = tables->manifest_header.entry_count > 0
                              ? static_cast<std::uint32_t>(tables->manifest_entries[0].pak_num)
                              : 0;
  if (std::optional<Finding> installed = installed_finding(judge_installed(package, tables->install_log_pak_nums)))
    return installed;
  mark_modules_at_new_level(target_drive, *tables, at_new_level);
  return std::nullopt;
}

Ending check_fix_state(const std::string& target_drive, Installation* tables,
                       std::vector<bool>* at_new_level) {
  if (Ending ending = load_interrupted_work_copy(target_drive, tables); ending.ends())
    return ending;
  return end_on(judge_fix_state(target_drive, tables, at_new_level));
}

int find_manifest_entry(const Installation& tables, const std::string& module_name) {
  for (std::uint32_t i = 0; i < tables.manifest_header.entry_count && i < manifest_max_entries; ++i)
    if (equal_folded(field_text(tables.manifest_entries[i].module_name), module_name))
      return static_cast<int>(i);
  return -1;
}

std::int32_t level_size(const Installation& tables, int manifest_index) {
  // The index is not checked here: a -1 from find_manifest_entry has to be sorted out by the
  // caller first.
  return tables.manifest_header.level_sizes[manifest_index];
}

bool is_at_new_level(const Installation& tables, const std::vector<bool>& at_new_level,
                     const std::string& module_name) {
  int index = find_manifest_entry(tables, module_name);
  if (index < 0 || static_cast<std::size_t>(index) >= at_new_level.size()) return false;
  return at_new_level[static_cast<std::size_t>(index)];
}

void refresh_record(const std::vector<LogRecord>& log_copy, LogRecord* record) {
  std::string name = field_text(record->module_name);
  for (const LogRecord& earlier : log_copy) {
    if (equal_folded(field_text(earlier.module_name), name)) {
      *record = earlier;
      return;
    }
  }
}

int find_newest_log_record(const std::vector<LogRecord>& install_log, const std::string& name) {
  // Counts down with an unsigned index: three records are tried as 2, 1, 0, and an empty log ends
  // the loop before any access.
  for (std::size_t n = install_log.size(); n-- > 0;)
    if (equal_folded(field_text(install_log[n].module_name), name)) return static_cast<int>(n);
  return -1;
}

int find_oldest_log_record(const std::vector<LogRecord>& install_log, const std::string& name) {
  for (std::size_t i = 0; i < install_log.size(); ++i)
    if (equal_folded(field_text(install_log[i].module_name), name)) return static_cast<int>(i);
  return -1;
}

}  // namespace qrb
