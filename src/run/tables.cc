/*
 * Keeps the tables of a run as globals and sorts the manifest's modules into two work lists. The
 * manifest and the log must be filled before the sorting, which appends to the lists, so a second
 * sorting without a reset would enter each module twice.
 */
#include "run/tables.h"

#include <cstring>

#include "services/letter_case.h"

namespace qrb {

ManifestHeader manifest_header{};
ManifestEntry manifest_entries[manifest_max_entries]{};
std::vector<LogRecord> install_log;
std::vector<LogRecord> log_copy;
std::vector<LogRecord> first_fix_list;
std::vector<LogRecord> refix_list;
std::vector<int> new_level_flags;
int archive_drive_is_fixed = 0;
int archive_diskette_ready = 0;

void reset_tables() {
  manifest_header = ManifestHeader{};
  for (auto& entry : manifest_entries) entry = ManifestEntry{};
  install_log.clear();
  log_copy.clear();
  first_fix_list.clear();
  refix_list.clear();
  new_level_flags.clear();
  archive_drive_is_fixed = 0;
  archive_diskette_ready = 0;
}

namespace {

// Compares names without regard to letter case, so a module logged in other capitals still counts
// as installed.
bool in_install_log(const char (&module_name)[20]) {
  std::string name = field_text(module_name);
  for (const LogRecord& record : install_log)
    if (equal_folded(field_text(record.module_name), name)) return true;
  return false;
}

// Fields not set here stay zero from the initialisation.
LogRecord work_record(const ManifestEntry& entry) {
  LogRecord record{};
  set_field(record.module_name, field_text(entry.module_name));
  set_field(record.pathname, field_text(entry.pathname));
  set_field(record.patchname, field_text(entry.patchname));
  record.pak_num = entry.pak_num;
  set_field(record.carried_text_1, field_text(entry.carried_text_1));
  set_field(record.carried_text_2, field_text(entry.carried_text_2));
  record.base_size = entry.base_size;
  record.carried_value = entry.carried_value;
  // Only the value 1 asks for a patch; 0, 2 or any other becomes 'N'.
  record.apply_patch = entry.apply_patch == 1 ? 'Y' : 'N';
  return record;
}

}  // namespace

std::size_t classify_modules() {
  // The second bound keeps the index inside the array whatever count the header carries.
  for (std::uint32_t j = 0; j < manifest_header.entry_count && j < manifest_max_entries; ++j) {
    const ManifestEntry& entry = manifest_entries[j];
    auto& list = in_install_log(entry.module_name) ? refix_list : first_fix_list;
    list.push_back(work_record(entry));
  }
  return refix_list.size();
}

}  // namespace qrb
