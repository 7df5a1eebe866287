/*
 * Judges what could stop an installation before any module changes. Each function returns nothing
 * when the run may go on, or a finding with a code and the finished message lines, which the
 * caller turns into the run's ending. The manifest has to be judged first, because it fills the
 * tables that the judge of landing places reads. The digest judge adds to the same tables.
 */
#include "run/run_judges.h"

#include <memory>

#include "codec/format.h"
#include "codec/installer_files.h"
#include "codec/manifest.h"
#include "codec/result_codes.h"
#include "records/landing_places.h"
#include "records/package_digests.h"
#include "records/tables.h"
#include "services/drive_services.h"
#include "services/text_stream.h"

namespace qrb {
namespace {

constexpr const char* cannot_install = "Cannot install fix. Program ended.\n";

}  // namespace

std::optional<Finding> judge_manifest(const std::string& fix_path, Installation* tables) {
  std::string path = fix_path + "\\module.log";
  std::unique_ptr<TextReader> stream;
  // Every failure to open ends here, not only a missing file. The run sequence compares this code
  // to decide whether to explain the form of a fix path.
  if (open_text_read(path, &stream) != rc_ok)
    return stop_finding("manifest_missing", strf("Cannot find %s\n", path.c_str()) + cannot_install);
  ManifestProblem problem = read_manifest(stream.get(), tables);
  if (!problem.found) return std::nullopt;
  return stop_finding("manifest_unusable", strf("The manifest %s cannot be used: %s.\n",
                                                path.c_str(), problem.message.c_str()) +
                                               cannot_install);
}

std::optional<Finding> judge_package_digests(const std::string& fix_path,
                                             Installation* tables) {
  // The loader answers with the reason for a refusal, and an empty reason lets the run go on.
  std::string why = load_package_digests(fix_path, tables);
  if (why.empty()) return std::nullopt;
  return stop_finding("digests_unusable",
                      strf("The digest file %s cannot be used: %s.\n",
                           printable(package_digests_path(fix_path)).c_str(), why.c_str()) +
                          cannot_install);
}

std::optional<Finding> judge_landing_places(const Installation& tables,
                                            const std::string& target_drive) {
  // The installer's own files are looked at first, so a package with both kinds of clash is
  // reported for this one only.
  if (InstallerFileLanding own = find_installer_file_landing(tables, target_drive); own.found) {
    std::string lines;
    if (own.directory)
      lines = strf("The module %s would land in the installer's own directory %s.\n",
                   own.name.c_str(), printable(own.landing).c_str());
    else if (own.patch_file)
      lines = strf("The patch file %s of %s would replace the installer's own file %s.\n",
                   own.name.c_str(), own.module_name.c_str(), printable(own.landing).c_str());
    else
      lines = strf("The module %s would replace the installer's own file %s.\n",
                   own.name.c_str(), printable(own.landing).c_str());
    return stop_finding("installer_file_landing", lines + cannot_install);
  }
  if (PatchFileOverModule over = find_patch_file_over_module(tables, target_drive); over.found)
    return stop_finding("patch_file_over_module",
                        strf("The patch file %s of %s would replace the module %s.\n",
                             over.patchname.c_str(), over.module_name.c_str(),
                             printable(over.landing).c_str()) +
                            cannot_install);
  return std::nullopt;
}

std::optional<Finding> judge_archive_room(const std::string& archive_drive,
                                          std::uint64_t needed) {
  std::uint32_t free = free_space(archive_drive);
  // The first test keeps the unsigned subtraction from wrapping: 1000 free bytes less 1024 would
  // come out as nearly 4 GiB. The second is strict: with 5000 bytes needed, 6024 free are refused
  // and 6025 are enough.
  if (free >= 1024 && free - 1024 > needed) return std::nullopt;
  return stop_finding("archive_space",
                      strf("Not enough space to archive on %s\n", archive_drive.c_str()));
}

std::optional<Finding> judge_install_lock(int rc, const std::string& target_drive) {
  if (rc == rc_ok) return std::nullopt;
  // Both codes mean that the directory is held elsewhere. Any other failure is reported as a
  // directory that cannot be used, with the words for its code.
  if (rc == rc_lock_violation || rc == rc_sharing_violation)
    return stop_finding("another_installation",
                        strf("Another installation is running on %s. Program ended.\n",
                             target_drive.c_str()));
  return stop_finding("install_directory_unusable",
                      strf("Directory \\qrb\\install cannot be used (%s). Program ended.\n",
                           error_words(rc).c_str()));
}

// Opening for replacement shows whether the copy could be written while the present one, which may
// hold the records of an interrupted run, keeps its content.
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
