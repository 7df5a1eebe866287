#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/log_record.h"
#include "records/finding.h"

// Fix-state analysis: whether the package may be installed, and which of
// its modules an interrupted run already brought to the new level.
namespace qrb {

struct Installation;

// What the package numbers of the installation log say of a package.
enum class InstalledVerdict {
  not_installed,
  single_fix_installed,    // this single fix has a record
  included_in_cumulative,  // a cumulative package at or above it has one
};
struct InstalledCheck {
  InstalledVerdict verdict = InstalledVerdict::not_installed;
  std::int32_t by_package = 0;  // the package whose record decides
};
InstalledCheck judge_installed(std::uint32_t package, const std::vector<std::int32_t>& pak_nums);
// What stops the run for `check`, with the lines the installer prints:
// "fix_installed" or "included_in_cumulative"; nothing when not installed.
std::optional<Finding> installed_finding(const InstalledCheck& check);

// Sets the new-level flag in `at_new_level` (one per manifest entry) of
// every entry that the log copy records and whose module on the target has
// its new-level size.
void mark_modules_at_new_level(const std::string& target_drive, const Installation& tables,
                               std::vector<bool>* at_new_level);

// Judges the package by the records read at the start of the run: the
// InstallLog and, in the log copy, the LOGU001.BAK of an interrupted run
// (empty without one). Stops a cumulative package at or below one already
// installed ("included_in_cumulative") and a single fix installed already
// ("fix_installed"), each with the lines the installer prints for it.
// Fills *at_new_level from the log copy, and deletes a LOGU001.BAK that
// an interrupted update had already merged (from the current directory,
// \qrb\install of the target drive).
std::optional<Finding> judge_fix_state(const std::string& target_drive, Installation* tables,
                                       std::vector<bool>* at_new_level);

// Reads the LOGU001.BAK of the target drive into the log copy, then judges
// as judge_fix_state: the ending of a work copy that cannot be read, or of
// the finding that stops. Leaves the target drive current with
// \qrb\install as its current directory.
Ending check_fix_state(const std::string& target_drive, Installation* tables,
                       std::vector<bool>* at_new_level);

// The new-level flag of the module's manifest entry (false when not in it).
bool is_at_new_level(const Installation& tables, const std::vector<bool>& at_new_level,
                     const std::string& module_name);
// Overwrites `record` with the module's first record in `log_copy`.
void refresh_record(const std::vector<LogRecord>& log_copy, LogRecord* record);
// Index of the first manifest entry of that name, letter case ignored; -1.
int find_manifest_entry(const Installation& tables, const std::string& module_name);
std::int32_t level_size(const Installation& tables, int manifest_index);
// Index in the InstallLog of the module's last / first record, letter case
// ignored; -1 if none.
int find_newest_log_record(const std::vector<LogRecord>& install_log,
                           const std::string& module_name);
int find_oldest_log_record(const std::vector<LogRecord>& install_log,
                           const std::string& module_name);

}  // namespace qrb
