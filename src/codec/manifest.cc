#include "codec/manifest.h"

#include <cstring>
#include <vector>

#include "codec/format.h"
#include "codec/installer_files.h"
#include "codec/kept_level.h"
#include "codec/letter_case.h"
#include "codec/log_record.h"

namespace qrb {
namespace {

// A module or patch file name is a single file name: a separator or a drive
// would carry it out of the module's directory and out of the flat archive.
bool is_plain_file_name(const std::string& name) {
  if (name == "." || name == "..") return false;
  return name.find_first_of("\\/:") == std::string::npos;
}

ManifestProblem problem(std::string message) { return {true, std::move(message)}; }

// The names of a patched module and of its patch file go on the tools'
// command lines, which are split at blanks and tabs: such a name would reach
// the tools as two words, and the patch tool could be pointed at another
// module than the one archived and recorded.
bool has_blank(const std::string& name) { return name.find_first_of(" \t") != std::string::npos; }

bool has_control_byte(const std::string& text) {
  for (char c : text)
    if (is_control_byte(c)) return true;
  return false;
}

// The directory a `pathname` names, as the names under the root with A to Z
// folded, the way the platform takes "." and ".." out of a path. False for
// a pathname that does not start at the root: where that lands depends on
// the current directory, and only the target can tell.
bool directory_from_root(const std::string& pathname, std::vector<std::string>* parts) {
  parts->clear();
  if (pathname.empty() || (pathname[0] != '\\' && pathname[0] != '/')) return false;
  std::size_t at = 0;
  while (at <= pathname.size()) {
    std::size_t end = pathname.find_first_of("\\/", at);
    if (end == std::string::npos) end = pathname.size();
    std::string part = pathname.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts->empty()) parts->pop_back();
      continue;
    }
    for (char& c : part) c = to_upper_ascii(c);
    parts->push_back(std::move(part));
  }
  return true;
}

}  // namespace

bool is_same_directory_by_name(const std::string& a, const std::string& b) {
  if (equal_folded(a, b)) return true;
  std::vector<std::string> parts_a, parts_b;
  return directory_from_root(a, &parts_a) && directory_from_root(b, &parts_b) &&
         parts_a == parts_b;
}

namespace {

bool is_install_directory(const std::string& pathname) {
  std::vector<std::string> parts;
  return directory_from_root(pathname, &parts) && parts.size() == 2 && parts[0] == "QRB" &&
         parts[1] == "INSTALL";
}

// The directories below the installer's own that the installer and qrbadm
// fill themselves: the back-out's staging place \QRB\INSTALL\BACKOUT, the
// changed modules it keeps below \QRB\INSTALL\KEPT, and the levels kept in
// \BACKUP\PAK<digits> of an archive drive, which may be the target. A package's file there would be taken for one of theirs, or
// theirs would be copied over it.
bool is_owned_directory(const std::string& pathname) {
  std::vector<std::string> parts;
  if (!directory_from_root(pathname, &parts)) return false;
  if (parts.size() == 3 && parts[0] == "QRB" && parts[1] == "INSTALL" && parts[2] == backout_staging_name)
    return true;
  if (parts.size() >= 3 && parts[0] == "QRB" && parts[1] == "INSTALL" && parts[2] == kept_modules_name)
    return true;
  return parts.size() == 2 && parts[0] == "BACKUP" && has_kept_level_form(parts[1]);
}

// The names of one entry on their own: each must be a name the module's
// directory and the flat archive can hold, and none may write to the
// console when it is shown.
ManifestProblem check_entry_names(std::uint32_t i, const ManifestEntry& entry) {
  std::string name = field_text(entry.module_name);
  std::string dir = field_text(entry.pathname);
  std::string patch = field_text(entry.patchname);
  bool patched = entry.apply_patch == 1;
  if (name.empty()) return problem(strf("module %u has no name", i + 1));
  if (!is_plain_file_name(name))
    return problem(strf("module %u has a name that is not a plain file name: %s", i + 1,
                        printable(name).c_str()));
  if (has_control_byte(name))
    return problem(strf("module %u has a control character in its name: %s", i + 1,
                        printable(name).c_str()));
  if (has_temporary_file_form(name))
    return problem(strf("module %u has the name of a temporary file: %s", i + 1, name.c_str()));
  if (has_kept_level_form(name))
    return problem(strf("module %u has the name of a directory that \\BACKUP keeps levels in: %s", i + 1,
                        name.c_str()));
  if (has_control_byte(dir))
    return problem(strf("the directory of %s has a control character in its name: %s",
                        name.c_str(), printable(dir).c_str()));
  if (patched && (patch.empty() || !is_plain_file_name(patch)))
    return problem(strf("the patch file of %s is not a plain file name: %s", name.c_str(),
                        printable(patch).c_str()));
  if (has_control_byte(patch))
    return problem(strf("the patch file of %s has a control character in its name: %s",
                        name.c_str(), printable(patch).c_str()));
  if (patched && has_temporary_file_form(patch))
    return problem(strf("the patch file of %s has the name of a temporary file: %s",
                        name.c_str(), patch.c_str()));
  if (patched && (has_blank(name) || has_blank(patch)))
    return problem(strf("the patched module %s or its patch file %s has a blank in its name",
                        name.c_str(), patch.c_str()));
  // The log and its work copy would be replaced by the package's copies,
  // and with them the records of every earlier run.
  if (is_install_directory(dir) && is_installer_file_name(name))
    return problem(strf("the module %s would replace the installer's own file in %s",
                        name.c_str(), dir.c_str()));
  if (is_owned_directory(dir))
    return problem(strf("the module %s would land in the installer's own directory %s", name.c_str(),
                        dir.c_str()));
  if (patched && is_install_directory(dir) && is_installer_file_name(patch))
    return problem(strf("the patch file %s of %s would replace the installer's own file in %s",
                        patch.c_str(), name.c_str(), dir.c_str()));
  return {};
}

ManifestProblem check_names(const ManifestHeader& header, const ManifestEntry* entries) {
  for (std::uint32_t i = 0; i < header.entry_count; ++i) {
    if (ManifestProblem p = check_entry_names(i, entries[i]); p.found) return p;
    std::string name = field_text(entries[i].module_name);
    for (std::uint32_t j = 0; j < i; ++j)
      if (equal_folded(field_text(entries[j].module_name), name))
        return problem(strf("it names the module %s twice", name.c_str()));
  }
  // A patch file is copied into its module's directory before the patch
  // tool runs: under the name of a module of that directory it would
  // replace that module, unarchived, or the module itself. Directories that
  // only the target can tell apart are compared there. On the package a
  // replaced module lies beside the patch files under its own name, so a
  // patch file cannot have the name of one wherever it lives.
  for (std::uint32_t i = 0; i < header.entry_count; ++i) {
    if (entries[i].apply_patch != 1) continue;
    std::string patch = field_text(entries[i].patchname);
    for (std::uint32_t j = 0; j < header.entry_count; ++j)
      if (equal_folded(field_text(entries[j].module_name), patch) &&
          (entries[j].apply_patch != 1 ||
           is_same_directory_by_name(field_text(entries[i].pathname),
                                     field_text(entries[j].pathname))))
        return problem(strf("the patch file of %s has the name of the module %s",
                            field_text(entries[i].module_name).c_str(),
                            field_text(entries[j].module_name).c_str()));
  }
  return {};
}

// A patched module is recognised at its new level by its size alone, and
// the run checks that size once the patch tool has ended: a module of no
// bytes, or fewer, is never there, and the run would stop each time with
// the module changed.
ManifestProblem check_level_sizes(const ManifestHeader& header, const ManifestEntry* entries) {
  for (std::uint32_t i = 0; i < header.entry_count; ++i)
    if (entries[i].apply_patch == 1 && header.level_sizes[i] <= 0)
      return problem(strf("the patched module %s has a new level of %d bytes",
                          field_text(entries[i].module_name).c_str(),
                          static_cast<int>(header.level_sizes[i])));
  return {};
}

}  // namespace

ManifestProblem decode_manifest(const std::string& content, ManifestHeader* header,
                                ManifestEntry* entries) {
  *header = ManifestHeader{};
  if (content.size() < manifest_header_size)
    return problem("it is damaged: it ends inside its header");
  std::memcpy(header, content.data(), manifest_header_size);
  std::uint32_t count = header->entry_count;
  if (count > manifest_max_entries) {
    header->entry_count = 0;
    return problem(strf("it lists %u modules, more than the %d a fix package may hold", count,
                        static_cast<int>(manifest_max_entries)));
  }
  std::size_t need = manifest_header_size + std::size_t{count} * manifest_entry_size;
  if (content.size() < need) {
    header->entry_count = 0;
    return problem(strf("it is damaged: it ends before the last of its %u modules", count));
  }
  for (std::uint32_t i = 0; i < count; ++i)
    std::memcpy(&entries[i], content.data() + manifest_header_size + i * manifest_entry_size,
                manifest_entry_size);
  if (ManifestProblem p = check_names(*header, entries); p.found) return p;
  return check_level_sizes(*header, entries);
}

}  // namespace qrb
