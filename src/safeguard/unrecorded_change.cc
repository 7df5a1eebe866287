#include "safeguard/unrecorded_change.h"

#include "run/fix_state.h"
#include "run/log_record.h"
#include "safeguard/diskette.h"
#include "services/console.h"
#include "services/drive_services.h"
#include "services/file_services.h"
#include "services/result_codes.h"

namespace qrb {

namespace {

// The module's directory, from its path: the patch step copies the patch
// file there.
std::string directory_of(const std::string& module) {
  std::size_t at = module.find_last_of('\\');
  return at == std::string::npos ? std::string() : module.substr(0, at + 1);
}

bool has_new_level_size(const LogRecord& record, const std::string& module) {
  int index = find_manifest_entry(field_text(record.module_name));
  std::int64_t size = 0;
  return index >= 0 && file_size(module, &size) == 0 && size == level_size(index);
}

}  // namespace

bool shows_change_of_package(const LogRecord& record, const std::string& module,
                             const std::string& fix_path) {
  if (record.apply_patch != 'Y')
    return same_content(module, fix_path + "\\" + field_text(record.module_name));
  std::string patchname = field_text(record.patchname);
  return has_new_level_size(record, module) &&
         same_content(directory_of(module) + patchname, fix_path + "\\" + patchname);
}

bool restore_unrecorded_change(const LogRecord& record, const std::string& module,
                               const std::string& archive_copy, const std::string& fix_path) {
  if (open_test(archive_copy) != rc_ok) return false;
  std::int64_t size = 0;
  if (file_size(archive_copy, &size) != 0) return false;
  if (record.base_size != 0 && size != static_cast<std::int64_t>(record.base_size)) return false;
  if (!shows_change_of_package(record, module, fix_path)) return false;
  say("File %s was changed by an interrupted installation; its base level comes back from %s.\n",
      module.c_str(), archive_copy.c_str());
  if (int rc = copy_file(archive_copy, module); rc != rc_ok) {
    say_copy_failure_cause(rc, archive_copy, module);
    say("Could not restore base QRB 2.1 file, %s, to your system.\n", archive_copy.c_str());
    say("Program ended.\n");
    end_program();
  }
  return true;
}

bool keeps_earlier_backup(const LogRecord& record, const std::string& module,
                          const std::string& backup_copy, const std::string& archived_base,
                          const std::string& fix_path) {
  if (open_test(backup_copy) != rc_ok || same_content(module, backup_copy)) return false;
  bool restored = record.apply_patch == 'Y' && !archived_base.empty() &&
                  same_content(module, archived_base);
  return restored || shows_change_of_package(record, module, fix_path);
}

}  // namespace qrb
