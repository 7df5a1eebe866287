#include "run/run_judges.h"

#include <memory>

#include "codec/format.h"
#include "codec/installer_files.h"
#include "codec/result_codes.h"
#include "services/drive_services.h"
#include "services/text_stream.h"

namespace qrb {

std::optional<Finding> judge_archive_room(const std::string& archive_drive,
                                          std::uint64_t needed) {
  std::uint32_t free = free_space(archive_drive);
  if (free >= 1024 && free - 1024 > needed) return std::nullopt;
  return stop_finding("archive_space",
                      strf("Not enough space to archive on %s\n", archive_drive.c_str()));
}

std::optional<Finding> judge_install_lock(int rc, const std::string& target_drive) {
  if (rc == rc_ok) return std::nullopt;
  if (rc == rc_lock_violation || rc == rc_sharing_violation)
    return stop_finding("another_installation",
                        strf("Another installation is running on %s. Program ended.\n",
                             target_drive.c_str()));
  return stop_finding("install_directory_unusable",
                      strf("Directory \\qrb\\install cannot be used (%s). Program ended.\n",
                           error_words(rc).c_str()));
}

std::optional<Finding> judge_work_copy_writable(const std::string& target_drive) {
  const std::string work_path = installer_file_path(target_drive, work_copy_name);
  std::unique_ptr<TextWriter> probe;  // dropped uncommitted: nothing is replaced
  int rc = open_text_replace(work_path, &probe);
  if (rc == rc_ok) return std::nullopt;
  Finding found = stop_finding("work_copy_unwritable",
                               strf("%s cannot be written (%s). Program ended.\n",
                                    work_path.c_str(), error_words(rc).c_str()));
  found.hint_path = work_path;
  return found;
}

}  // namespace qrb
