/*
 * Carries a package's digest file to the target in two steps, and records the modes and attributes
 * of the installed modules. load_package_digests reads and judges the file and leaves its raw
 * bytes in the tables' package_digests; keep_package_digests later writes those bytes without
 * reading the package again, so the load has to come first. keep_module_traits does not use that
 * field: it asks the platform about the modules of the manifest. A failed write comes back as an
 * Ending with a message and hints for the paths.
 */
#include "records/package_digests.h"

#include <memory>

#include "codec/format.h"
#include "codec/installer_files.h"
#include "codec/module_digests.h"
#include "codec/module_traits.h"
#include "codec/result_codes.h"
#include "host/platform.h"
#include "records/tables.h"

namespace qrb {

std::string digest_copy_name(std::int32_t pak_num) {
  // The number is printed as unsigned, so the name holds no minus sign: -1 gives
  // PAK4294967295.SHA.
  return "PAK" + std::to_string(static_cast<std::uint32_t>(pak_num)) + ".SHA";
}

std::string package_digests_path(const std::string& fix_path) { return fix_path + "\\MODULE.SHA"; }

namespace {

// At most `limit` + 1 bytes: one byte more than a digest file may have
// tells a file too large without reading it all, however large it is.
int read_bounded(const std::string& path, std::size_t limit, std::string* bytes) {
  std::unique_ptr<File> file;
  int rc = platform().open_read(path, &file);
  if (rc != rc_ok) return rc;
  char buf[65536];
  // With a limit of 100000, full reads ask for 65536 and then 34465 bytes, and at 100001 the loop
  // stops; want is at least 1 while it runs. The string must come in empty, since its size is what
  // counts against the limit.
  while (bytes->size() <= limit) {
    std::size_t want = std::min(sizeof buf, limit + 1 - bytes->size());
    std::size_t got = 0;
    if (rc = file->read(buf, want, &got); rc != rc_ok) return rc;
    if (got == 0) break;
    bytes->append(buf, got);
  }
  return rc_ok;
}

// The file against the manifest: a digest file of another package, or one
// that gives a module another size at the new level than the manifest
// does, would be kept as this package's and judge its modules wrong.
std::string judge_digests(const Installation& tables, const tools::ModuleDigests& digests) {
  // Without entries there is no package number to compare, so the file passes.
  if (tables.manifest_header.entry_count == 0) return "";
  std::int32_t pak_num = tables.manifest_entries[0].pak_num;
  if (digests.pak_num != pak_num)
    return strf("it is the digest file of package %d, not of %d", static_cast<int>(digests.pak_num),
                static_cast<int>(pak_num));
  for (std::uint32_t i = 0; i < tables.manifest_header.entry_count; ++i) {
    std::string name = field_text(tables.manifest_entries[i].module_name);
    const tools::ModuleDigest* d = digests.find(name);
    // A module that the digest file does not list passes; only a listed one with another size is
    // refused. level_sizes runs parallel to the entries, so index i serves both.
    if (d == nullptr || d->new_size == static_cast<std::uint64_t>(static_cast<std::int64_t>(
                                           tables.manifest_header.level_sizes[i])))
      continue;
    return strf("it gives %s %llu bytes at the new level, the manifest %d", printable(name).c_str(),
                static_cast<unsigned long long>(d->new_size),
                static_cast<int>(tables.manifest_header.level_sizes[i]));
  }
  return "";
}

int write_whole(const std::string& path, const std::string& bytes) {
  std::unique_ptr<File> file;
  int rc = platform().open_replace(path, &file);
  if (rc != rc_ok) return rc;
  // commit is reached only after the write succeeded; a failure returns its own code first.
  if (rc = file->write(bytes.data(), bytes.size()); rc != rc_ok) return rc;
  return file->commit();
}

}  // namespace

std::string load_package_digests(const std::string& fix_path, Installation* tables) {
  // Cleared first, so that an early return leaves no digests of a previous load for
  // keep_package_digests to write.
  tables->package_digests.reset();
  std::string bytes;
  std::string path = package_digests_path(fix_path);
  int rc = read_bounded(path, tools::module_digests_max_bytes, &bytes);
  // Only a file that is not there at all is no digest file: a link that
  // leads nowhere or loops is one that cannot be read.
  bool named = true;
  // named starts true and a failing has_entry does not count as absence, so in doubt the read
  // error is reported.
  if (rc == rc_file_not_found && platform().has_entry(path, &named) == rc_ok && !named) return "";
  if (rc != rc_ok) return strf("it cannot be read (error %d)", rc);
  if (bytes.size() > tools::module_digests_max_bytes)
    return strf("it has more than the %zu bytes of a digest file", tools::module_digests_max_bytes);
  tools::ModuleDigests digests;
  std::string error;
  if (!tools::decode_module_digests(bytes, &digests, &error))
    return "it is not a digest file: " + printable(error);
  if (std::string why = judge_digests(*tables, digests); !why.empty()) return why;
  // Reached only when the checks have passed, so a value here means a judged file.
  tables->package_digests = std::move(bytes);
  return "";
}

Ending keep_package_digests(const std::string& fix_path, const std::string& target_drive,
                            std::int32_t pak_num, const Installation& tables) {
  if (!tables.package_digests) return Ending();
  std::string from = package_digests_path(fix_path);
  std::string to = installer_file_path(target_drive, digest_copy_name(pak_num));
  int rc = write_whole(to, *tables.package_digests);
  if (rc == rc_ok) return Ending();
  Ending ending = Ending::with(strf("The digest file %s could not be kept as %s (%s). Program ended.\n",
                                    printable(from).c_str(), printable(to).c_str(),
                                    error_words(rc).c_str()));
  ending.then_hint(from).then_hint(to);
  return ending;
}

Ending keep_module_traits(const std::string& target_drive, std::int32_t pak_num,
                          const Installation& tables) {
  if (tables.manifest_header.entry_count == 0)
    return Ending();  // a manifest of no module changed none
  std::vector<ModuleTraits> modules;
  for (std::size_t i = 0; i < tables.manifest_header.entry_count; ++i) {
    const ManifestEntry& entry = tables.manifest_entries[i];
    std::string pathname = field_text(entry.pathname);
    if (pathname.empty() || (pathname.back() != '\\' && pathname.back() != '/')) pathname += "\\";
    ModuleTraits traits;
    traits.path = pathname + field_text(entry.module_name);
    AttributeList attributes;
    int rc = platform().file_traits(target_drive + traits.path, &traits.mode, &attributes);
    if (rc == rc_invalid_function) return Ending();  // a platform that keeps neither
    // A module whose traits cannot be read is left out and the others are still recorded, so the
    // list can be shorter than the manifest.
    if (rc != rc_ok) continue;
    traits.attributes_digest = digest_of_attributes(attributes);
    traits.attribute_count = static_cast<std::uint32_t>(attributes.size());
    modules.push_back(traits);
  }
  std::string to = installer_file_path(target_drive, module_traits_name(pak_num));
  int rc = write_whole(to, encode_module_traits(pak_num, modules));
  if (rc == rc_ok) return Ending();
  Ending ending = Ending::with(
      strf("The modes and attributes of the modules could not be kept in %s (%s). Program ended.\n",
           printable(to).c_str(), error_words(rc).c_str()));
  ending.then_hint(to);
  return ending;
}

}  // namespace qrb
