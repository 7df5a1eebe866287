#pragma once

#include <string>
#include <string_view>

#include "codec/letter_case.h"

// The files that the installer itself keeps in \QRB\INSTALL of a target:
// the installation log, its work copy, the change note and its level file, the
// work file of a back-out and its staging directory, the commit mark, the
// target's history, the kept digest files of the packages (PAK<pak_num>.SHA),
// the modes and attributes their installs left (PAK<pak_num>.ATR), and
// the temporary files of their durable writes. No module and no patch file of a package
// may take one of these names there, or the package's copies would replace
// the records of every earlier run. Every test of that reads this one table.
namespace qrb {

constexpr const char* log_name = "LOGU001.QRB";
constexpr const char* work_copy_name = "LOGU001.BAK";
constexpr const char* change_note_name = "LOGU001.CHG";
constexpr const char* level_file_name = "LOGU001.LVL";  // beside the change note
constexpr const char* backout_work_name = "LOGU001.BOT";  // qrbadm's back-out
constexpr const char* history_name = "LOGU001.HST";       // the target's history
constexpr const char* commit_mark_name = "LOGU001.CMT";   // qrbadm's commit
// The directory in \QRB\INSTALL where a back-out stages the copies it
// brings from diskettes.
constexpr const char* backout_staging_name = "BACKOUT";
// The directory in \QRB\INSTALL where a back-out keeps, one directory per
// package, the modules that were changed after their install.
constexpr const char* kept_modules_name = "KEPT";

constexpr std::string_view installer_file_names[] = {
    log_name,
    work_copy_name,
    change_note_name,
    level_file_name,
    backout_work_name,
    history_name,
    commit_mark_name,
    backout_staging_name,
    kept_modules_name,
};

// The full name of one of them on the target `drive` ("C:"): every open
// names its drive and directory, so none depends on what was made current
// before it.
inline std::string installer_file_path(std::string_view drive, std::string_view name) {
  std::string path(drive);
  path += "\\QRB\\INSTALL\\";
  path += name;
  return path;
}

// Every temporary file of a durable write begins so (host/temp_name.h).
constexpr std::string_view temporary_file_prefix = ".qrbtmp";

constexpr bool has_temporary_file_form(std::string_view name) {
  return name.size() >= temporary_file_prefix.size() &&
         equal_folded(name.substr(0, temporary_file_prefix.size()), temporary_file_prefix);
}

// PAK, one or more decimal digits, then `tail`.
constexpr bool has_package_file_form(std::string_view name, std::string_view tail) {
  constexpr std::string_view head = "PAK";
  if (name.size() <= head.size() + tail.size()) return false;
  if (!equal_folded(name.substr(0, head.size()), head)) return false;
  if (!equal_folded(name.substr(name.size() - tail.size()), tail)) return false;
  for (char c : name.substr(head.size(), name.size() - head.size() - tail.size()))
    if (c < '0' || c > '9') return false;
  return true;
}

// PAK<digits>.SHA: a package's kept digest file (records/package_digests.h).
constexpr bool has_digest_copy_form(std::string_view name) {
  return has_package_file_form(name, ".SHA");
}

// PAK<digits>.ATR: the modes and attributes the install of a package left
// on its modules (codec/module_traits.h).
constexpr bool has_module_traits_form(std::string_view name) {
  return has_package_file_form(name, ".ATR");
}

// Whether a file of this name in \QRB\INSTALL would be one of the
// installer's own, letter case folded.
constexpr bool is_installer_file_name(std::string_view name) {
  for (std::string_view own : installer_file_names)
    if (equal_folded(name, own)) return true;
  return has_digest_copy_form(name) || has_module_traits_form(name) ||
         has_temporary_file_form(name);
}

}  // namespace qrb
