/*
 * Prints the manifest of a built package, or checks against a tree of base modules that the
 * package yields its new levels. show_manifest and check_package both start with load_manifest,
 * which keeps the decoded fields of a refused manifest beside its problem: printing goes on with
 * them, checking stops. check_package then loads the digests, tied to the manifest by package
 * number and module count, before check_entry takes the modules one at a time. A patch's result is
 * held in memory and compared there. Diskette warnings go to the same stream as the results but do
 * not change the verdict.
 */
#include "pack/package_view.h"

#include <ostream>
#include <vector>

#include "codec/log_record.h"
#include "codec/manifest.h"
#include "codec/module_digests.h"
#include "codec/sha256.h"
#include "codec/patch_apply.h"
#include "codec/text_mode.h"
#include "host/host_files.h"
#include "pack/package_build.h"

namespace qrb::tools {
namespace {

constexpr std::size_t max_file_bytes = std::size_t{1} << 30;

// The entries are allocated in full up front because decode_manifest gets them as a bare pointer;
// header.entry_count, not entries.size(), is where loops over them stop.
struct Manifest {
  ManifestHeader header{};
  std::vector<ManifestEntry> entries = std::vector<ManifestEntry>(manifest_max_entries);
  ManifestProblem problem;
};

// Returns true even for a manifest that the installer would refuse: the fields stay there for
// printing, *error holds the reason, and the caller must test problem.found itself. False means
// that the file could not be read.
bool load_manifest(const std::string& path, Manifest* m, std::string* error) {
  std::string file = path;
  if (is_directory(path)) {
    // The entry is matched whatever its letter case. When there is none, the standard name is used
    // all the same, so that the read error names the file that was looked for.
    std::string entry = find_entry_folded(path, manifest_name);
    file = path + "/" + (entry.empty() ? manifest_name : entry);
  }
  std::string stored;
  if (!ok_or_tell(read_file(file, max_file_bytes, &stored), error)) return *error = file + ": " + *error, false;
  m->problem = decode_manifest(text_decode(stored), &m->header, m->entries.data());
  if (m->problem.found) {
    *error = file + ": the installer would refuse it: " + m->problem.message;
    while (!error->empty() && error->back() == '\n') error->pop_back();
  }
  return true;
}

// The index i counts from 0 and is shared by the entries and level_sizes, while the printed list
// counts from 1: i = 0 prints as "1." and takes its new level from level_sizes[0].
void show_entry(std::ostream& out, const ManifestHeader& h, const ManifestEntry& e, std::size_t i) {
  out << "  " << i + 1 << ". " << field_text(e.module_name) << "  in " << field_text(e.pathname) << "\n"
      << "     " << (e.apply_patch == 1 ? "patch " + field_text(e.patchname) : std::string("replaced whole"))
      << ", base_size " << e.base_size << ", new level " << h.level_sizes[i] << " bytes, pak_num "
      << e.pak_num << "\n"
      << "     carried_text_1 \"" << field_text(e.carried_text_1) << "\", carried_text_2 \""
      << field_text(e.carried_text_2) << "\", carried_value " << e.carried_value << "\n";
}

std::string base_module_path(const std::string& tree, const ManifestEntry& e) {
  return resolve_folded_path(tree + "/" + field_text(e.pathname) + "/" + field_text(e.module_name));
}

bool load_digests(const std::string& dir, const Manifest& m, ModuleDigests* digests, std::string* error) {
  std::string entry = find_entry_folded(dir, module_digests_name);
  std::string file = dir + "/" + (entry.empty() ? std::string(module_digests_name) : entry);
  std::string text;
  if (!ok_or_tell(read_file(file, module_digests_max_bytes, &text), error) || !decode_module_digests(text, digests, error))
    return *error = file + ": " + *error, false;
  // The package number is read from the first entry; a manifest without entries counts as package
  // 0, which the digests must then carry too.
  std::int32_t pak_num = m.header.entry_count > 0 ? m.entries[0].pak_num : 0;
  if (digests->pak_num != pak_num)
    return *error = file + ": it is for package " + std::to_string(digests->pak_num) + ", the manifest for " +
                    std::to_string(pak_num),
           false;
  // Surplus modules in the digests would otherwise go unnoticed, since check_entry only looks up
  // names that the manifest has.
  if (digests->modules.size() != m.header.entry_count)
    return *error = file + ": it lists " + std::to_string(digests->modules.size()) + " modules, the manifest " +
                    std::to_string(m.header.entry_count),
           false;
  return true;
}

// One module's check; a line on `out` either way.
bool check_entry(const std::string& dir, const std::string& tree, const ManifestHeader& h,
                 const ManifestEntry& e, std::size_t i, const ModuleDigests& digests, std::ostream& out) {
  std::string name = field_text(e.module_name), base, why, result;
  std::string base_path = base_module_path(tree, e);
  // Writes the module's line and hands back the verdict, so that each early return below ends the
  // check with the first reason found.
  auto report = [&](bool ok, const std::string& text) {
    out << name << ": " << text << "\n";
    return ok;
  };
  const ModuleDigest* digest = digests.find(name);
  if (digest == nullptr) return report(false, std::string(module_digests_name) + " does not list it");
  if (!ok_or_tell(read_file(base_path, max_file_bytes, &base), &why)) return report(false, base_path + ": " + why);
  // A base_size of 0 in the manifest skips this comparison; the size and SHA-256 of the digest
  // still have to match.
  if (e.base_size != 0 && base.size() != e.base_size)
    return report(false, base_path + " has " + std::to_string(base.size()) + " bytes, base_size is " +
                             std::to_string(e.base_size));
  // The base is settled before the patch is read, so a wrong base tree is reported as such and not
  // as a failing patch. Sizes are compared first, which spares the hash when they differ.
  if (base.size() != digest->base_size || sha256_of(base) != digest->base_sha256)
    return report(false, base_path + " is not the base level that " + std::string(module_digests_name) + " gives");
  std::string delivered = dir + "/" + (e.apply_patch == 1 ? field_text(e.patchname) : name);
  delivered = resolve_folded_path(delivered);
  if (e.apply_patch == 1) {
    std::string patch;
    if (!ok_or_tell(read_file(delivered, max_file_bytes, &patch), &why)) return report(false, delivered + ": " + why);
    PatchOutcome outcome = apply_patch(base, patch, &result);
    if (!outcome.ok()) return report(false, delivered + ": " + outcome.detail);
  } else if (!ok_or_tell(read_file(delivered, max_file_bytes, &result), &why)) {
    return report(false, delivered + ": " + why);
  }
  // Patched and replaced modules meet here: the result must have the manifest's size for this
  // index, then the digest's size and hash.
  if (result.size() != static_cast<std::size_t>(h.level_sizes[i]))
    return report(false, "the new level has " + std::to_string(result.size()) + " bytes, level_sizes says " +
                             std::to_string(h.level_sizes[i]));
  if (result.size() != digest->new_size || sha256_of(result) != digest->new_sha256)
    return report(false, "the new level is not the one that " + std::string(module_digests_name) + " gives");
  return report(true, e.apply_patch == 1 ? "the patch gives the new level" : "the replacement is the new level");
}

// The installer copies a module onto a diskette only when the diskette has
// more free bytes than the module's base size.
void warn_if_larger_than_diskette(const ManifestEntry& e, std::uint64_t diskette_bytes,
                                  std::ostream& out) {
  // Equality warns too: with a diskette of 1000 bytes, a base_size of 1000 gets the warning and
  // 999 does not.
  if (e.base_size < diskette_bytes) return;
  out << field_text(e.module_name) << ": warning: base_size " << e.base_size
      << " does not fit on an empty diskette of " << diskette_bytes
      << " bytes; the installer would ask for diskette after diskette\n";
}

// A diskette that stands in for a fix package takes each file in whole
// units of 512 bytes: the package's own files and what it delivers must
// fit together, or it can be installed from a directory only.
void warn_if_package_larger_than_diskette(const std::string& dir, const Manifest& m,
                                          std::uint64_t diskette_bytes, std::ostream& out) {
  std::vector<std::string> files = {manifest_name, patch_tool_name, std::string(module_digests_name),
                                    std::string(readme_name)};
  // Each module adds one file to the sum, either its patch or its whole replacement.
  for (std::size_t i = 0; i < m.header.entry_count; ++i) {
    const ManifestEntry& e = m.entries[i];
    files.push_back(field_text(e.apply_patch == 1 ? e.patchname : e.module_name));
  }
  std::uint64_t taken = 0;
  for (const std::string& name : files) {
    std::uint64_t size = 0;
    // The size is rounded up to whole units: 1 byte takes 512, 512 stay 512, and 513 give (513 +
    // 511) / 512 = 2 units, 1024 bytes. A name without a regular file behind it adds nothing.
    if (regular_file_size(resolve_folded_path(dir + "/" + name), &size))
      taken += (size + archive_unit_bytes - 1) / archive_unit_bytes * archive_unit_bytes;
  }
  if (taken <= diskette_bytes) return;
  out << "package: warning: its files take " << taken << " bytes, more than a diskette of "
      << diskette_bytes << " bytes holds; it can be installed from a directory only\n";
}

}  // namespace

bool show_manifest(const std::string& path, std::ostream& out, std::string* error) {
  Manifest m;
  if (!load_manifest(path, &m, error)) return false;
  out << "package " << (m.header.entry_count > 0 ? m.entries[0].pak_num : 0) << ": "
      << m.header.entry_count << " modules, archive_bytes " << m.header.archive_bytes << "\n";
  for (std::size_t i = 0; i < m.header.entry_count; ++i) show_entry(out, m.header, m.entries[i], i);
  // A refused manifest has been printed by now; false makes the caller show the reason that
  // load_manifest left in *error.
  return !m.problem.found;
}

bool check_package(const std::string& dir, const std::string& base_tree, std::ostream& out,
                   std::string* error, std::uint64_t diskette_bytes) {
  Manifest m;
  if (!load_manifest(dir, &m, error) || m.problem.found) return false;
  ModuleDigests digests;
  if (!load_digests(dir, m, &digests, error)) return false;
  std::size_t failed = 0;
  // A failing module does not end the loop, so one run reports on all of them; only their number
  // goes into *error.
  for (std::size_t i = 0; i < m.header.entry_count; ++i) {
    if (!check_entry(dir, base_tree, m.header, m.entries[i], i, digests, out)) ++failed;
    if (diskette_bytes != 0) warn_if_larger_than_diskette(m.entries[i], diskette_bytes, out);
  }
  if (diskette_bytes != 0) warn_if_package_larger_than_diskette(dir, m, diskette_bytes, out);
  if (failed != 0) *error = std::to_string(failed) + " of " + std::to_string(m.header.entry_count) + " modules failed";
  return failed == 0;
}

}  // namespace qrb::tools
