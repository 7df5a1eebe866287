/*
 * Works out where a re-fix's kept level lies from its record's backup path and package number, to
 * offer it as a source or to delete it, and answers what a back-out asks of the log and the commit
 * mark. Both kept-level functions pass over a record whose backup path is empty or not on a fixed
 * drive.
 */
#include "adm/adm_kept.h"

#include "adm/adm_target.h"
#include "codec/installer_files.h"
#include "codec/kept_level.h"
#include "codec/letter_case.h"
#include "host/platform.h"
#include "codec/result_codes.h"
#include "records/commit_mark.h"
#include "services/drive_services.h"
#include "services/file_services.h"

namespace qrb::adm {

bool take_kept_level(const LogRecord& refix, const std::function<bool(const std::string& path)>& proves,
                     std::string* source) {
  std::string backup = field_text(refix.backup_path);
  if (backup.empty() || is_fixed_drive_of(backup) == 0) return false;
  std::string kept = kept_level_path(backup, refix.pak_num);
  // On every false return *source keeps what the caller had in it.
  if (!proves(kept)) return false;
  *source = kept;
  return true;
}

int delete_kept_levels(const std::vector<LogRecord>& records, std::string* path) {
  for (const LogRecord& r : records) {
    std::string backup = field_text(r.backup_path);
    if (backup.empty() || is_fixed_drive_of(backup) == 0) continue;
    std::string kept = kept_level_path(backup, r.pak_num);
    int rc = delete_file(kept);
    // Any other code ends the loop: levels of earlier records are already gone, those of later
    // ones stay.
    if (rc != rc_ok && rc != rc_file_not_found && rc != rc_path_not_found && rc != rc_open_failed) {
      *path = kept;
      return rc;
    }
  }
  return rc_ok;
}

bool is_module_of_log(const std::string& drive, const std::vector<LogRecord>& log, const std::string& path) {
  for (const LogRecord& r : log) {
    std::string module = module_path(drive, r);
    bool same = false;
    // The spelling is compared first, so the platform is asked only when it differs; a failed
    // query counts as a different file.
    if (equal_folded(module, path) || (platform().same_entry(module, path, &same) == rc_ok && same))
      return true;
  }
  return false;
}

std::vector<std::int32_t> log_packages(const std::vector<LogRecord>& log) {
  std::vector<std::int32_t> out;
  for (const LogRecord& r : log) out.push_back(r.pak_num);
  return out;
}

std::int32_t commit_mark_of(const std::string& drive) {
  return read_commit_mark(install_file(drive, commit_mark_name));
}

bool committed_on(const std::string& drive, std::int32_t pak_num, const std::vector<LogRecord>& log) {
  return is_committed(pak_num, commit_mark_of(drive), log_packages(log));
}

}  // namespace qrb::adm
