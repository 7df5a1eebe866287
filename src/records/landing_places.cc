/*
 * Finds manifest files that would land among the installer's own or on top of one another,
 * comparing directories as the host sees them and not as the manifest spells them. Both searches
 * build a full path for an entry, cut the leaf off and ask the platform whether two directories
 * are the same entry. They walk the manifest in order and return the first hit; found stays false
 * when there is none.
 */
#include "records/landing_places.h"

#include "codec/installer_files.h"
#include "codec/letter_case.h"
#include "codec/log_record.h"
#include "codec/result_codes.h"
#include "host/platform.h"
#include "records/tables.h"

namespace qrb {
namespace {

// The directory that `leaf` of `entry` lands in, as a full path with its
// separator.
std::string directory_of(const std::string& target_drive, const ManifestEntry& entry,
                         const std::string& leaf) {
  std::string path = module_path(target_drive, field_text(entry.pathname), leaf);
  // Cutting by length relies on module_path ending the path with the leaf as given; the separator
  // before it stays.
  return path.substr(0, path.size() - leaf.size());
}

bool same_directory(const std::string& a, const std::string& b) {
  bool same = false;
  return platform().same_entry(a, b, &same) == rc_ok && same;
}

}  // namespace

InstallerFileLanding find_installer_file_landing(const Installation& tables,
                                                 const std::string& target_drive) {
  const std::string install_dir = target_drive + "\\QRB\\INSTALL";
  const std::string staging_dir = install_dir + "\\" + backout_staging_name;
  for (std::uint32_t i = 0; i < tables.manifest_header.entry_count; ++i) {
    const ManifestEntry& entry = tables.manifest_entries[i];
    std::string name = field_text(entry.module_name);
    // A patchname counts only with apply_patch 1; otherwise the empty string keeps own_patch
    // false.
    std::string patch = entry.apply_patch == 1 ? field_text(entry.patchname) : std::string();
    std::string in_dir = directory_of(target_drive, entry, name);
    // The staging directory is checked before the names, since a module there is a hit whatever it
    // is called. The landing drops the trailing separator of in_dir.
    if (same_directory(in_dir, staging_dir))
      return {true, true, false, name, name, in_dir.substr(0, in_dir.size() - 1)};
    bool own_name = is_installer_file_name(name);
    bool own_patch = !patch.empty() && is_installer_file_name(patch);
    if (!own_name && !own_patch) continue;
    const std::string& leaf = own_name ? name : patch;
    std::string dir = directory_of(target_drive, entry, leaf);
    if (!same_directory(dir, install_dir)) continue;
    return {true, false, !own_name, leaf, name, dir + leaf};
  }
  return {};
}

PatchFileOverModule find_patch_file_over_module(const Installation& tables,
                                                const std::string& target_drive) {
  for (std::uint32_t i = 0; i < tables.manifest_header.entry_count; ++i) {
    const ManifestEntry& patched = tables.manifest_entries[i];
    if (patched.apply_patch != 1) continue;
    std::string patch = field_text(patched.patchname);
    // The inner loop includes the entry itself, so a patch file named like its own module is found
    // too.
    for (std::uint32_t j = 0; j < tables.manifest_header.entry_count; ++j) {
      const ManifestEntry& other = tables.manifest_entries[j];
      std::string name = field_text(other.module_name);
      // Names are compared first, so the host is asked only about pairs whose names match.
      if (!equal_folded(name, patch)) continue;
      std::string dir = directory_of(target_drive, other, name);
      if (!same_directory(directory_of(target_drive, patched, patch), dir)) continue;
      return {true, patch, field_text(patched.module_name), dir + name};
    }
  }
  return {};
}

}  // namespace qrb
