#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "codec/letter_case.h"

// The levels that a re-fix replaces in \BACKUP of a fixed archive drive.
// \BACKUP holds one copy of each module, the level that stood before the
// newest re-fix of it; before a re-fix writes its own backup over that
// copy, the copy is kept as \BACKUP\PAK<pak_num>\<module>, where pak_num is
// the package whose back-out needs it (the one that made it). It stays
// there until that package is backed out or committed. A module name of
// the form PAK<digits> is refused by the manifest checks, so that no copy
// in the flat \BACKUP can take the place of such a directory.
namespace qrb {

// PAK and one or more decimal digits, letter case folded: the name of a
// kept-level directory.
constexpr bool has_kept_level_form(std::string_view name) {
  constexpr std::string_view head = "PAK";
  if (name.size() <= head.size() || !equal_folded(name.substr(0, head.size()), head)) return false;
  for (char c : name.substr(head.size()))
    if (c < '0' || c > '9') return false;
  return true;
}

// "D:\BACKUP\X.DLL" and 1234 give "D:\BACKUP\PAK1234\X.DLL": the kept level
// of package 1234 beside the backup copy it was kept from.
inline std::string kept_level_path(std::string_view backup_copy, std::int32_t pak_num) {
  std::size_t slash = backup_copy.find_last_of('\\');
  std::string_view dir = slash == std::string_view::npos ? std::string_view() : backup_copy.substr(0, slash + 1);
  std::string_view name = slash == std::string_view::npos ? backup_copy : backup_copy.substr(slash + 1);
  std::string out(dir);
  out += "PAK" + std::to_string(pak_num) + "\\";
  out += name;
  return out;
}

// The directory of kept_level_path, without its trailing backslash.
inline std::string kept_level_directory(std::string_view backup_copy, std::int32_t pak_num) {
  std::string path = kept_level_path(backup_copy, pak_num);
  return path.substr(0, path.find_last_of('\\'));
}

}  // namespace qrb
