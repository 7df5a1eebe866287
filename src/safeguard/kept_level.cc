#include "safeguard/kept_level.h"

#include <vector>

#include "codec/installer_files.h"
#include "codec/kept_level.h"
#include "codec/letter_case.h"
#include "codec/log_record.h"
#include "codec/result_codes.h"
#include "records/commit_mark.h"
#include "records/tables.h"
#include "safeguard/diskette.h"
#include "services/drive_services.h"
#include "services/file_services.h"

namespace qrb {
namespace {

// The package whose back-out needs the copy at `copy` of `module`, 0 when
// none does: the newest record of the module by a package other than
// `pak_num` must be a re-fix whose backup is that very copy. A first fix,
// or a backup that went elsewhere, leaves the copy to nobody in the log.
std::int32_t owner_of_backup(const Installation& tables, const std::string& module,
                             std::int32_t pak_num, const std::string& copy,
                             const std::string& target_drive) {
  for (std::size_t n = tables.install_log.size(); n-- > 0;) {
    const LogRecord& r = tables.install_log[n];
    if (r.pak_num == pak_num || !equal_folded(field_text(r.module_name), module)) continue;
    if (!equal_folded(field_text(r.backup_path), copy)) return 0;
    std::int32_t mark = read_commit_mark(installer_file_path(target_drive, commit_mark_name));
    return is_committed(r.pak_num, mark, tables.install_log_pak_nums) ? 0 : r.pak_num;
  }
  return 0;
}

bool is_there(const std::string& path, std::int64_t* size) { return file_size(path, size) == 0; }

}  // namespace

int keep_replaced_level(const LogRecord& record, const std::string& copy, const Run& run,
                        std::string* kept) {
  std::int32_t owner = owner_of_backup(run.tables, field_text(record.module_name), record.pak_num,
                                       copy, run.target_drive);
  std::int64_t size = 0;
  if (owner == 0 || !is_there(copy, &size)) return rc_ok;
  *kept = kept_level_path(copy, owner);
  // A level kept already is the one that stood before that package: the
  // copy in \BACKUP is then a later package's, which was backed out.
  if (is_there(*kept, &size)) return rc_ok;
  create_directory(kept_level_directory(copy, owner));  // there already for its other modules
  return copy_file(copy, *kept);
}

std::uint64_t kept_level_bytes(const Installation& tables, const std::string& target_drive,
                               const std::string& archive_drive) {
  std::uint64_t bytes = 0;
  for (std::uint32_t i = 0; i < tables.manifest_header.entry_count; ++i) {
    std::string name = field_text(tables.manifest_entries[i].module_name);
    std::string copy = safeguard_copy_path(archive_drive, "\\BACKUP", name);
    std::int32_t owner =
        owner_of_backup(tables, name, tables.manifest_entries[i].pak_num, copy, target_drive);
    std::int64_t size = 0, kept_size = 0;
    if (owner != 0 && is_there(copy, &size) && !is_there(kept_level_path(copy, owner), &kept_size))
      bytes += static_cast<std::uint64_t>(size);
  }
  return bytes;
}

}  // namespace qrb
