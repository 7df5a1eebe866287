#include "records/package_digests.h"

#include <memory>

#include "codec/installer_files.h"
#include "codec/module_traits.h"
#include "records/tables.h"
#include "services/console.h"
#include "host/platform.h"
#include "codec/result_codes.h"

namespace qrb {

std::string digest_copy_name(std::int32_t pak_num) {
  return "PAK" + std::to_string(static_cast<std::uint32_t>(pak_num)) + ".SHA";
}

namespace {

// The whole file, which the package builder keeps far below a megabyte.
int read_whole(const std::string& path, std::string* bytes) {
  std::unique_ptr<File> file;
  int rc = platform().open_read(path, &file);
  if (rc != rc_ok) return rc;
  char buf[65536];
  for (;;) {
    std::size_t got = 0;
    if (rc = file->read(buf, sizeof buf, &got); rc != rc_ok) return rc;
    if (got == 0) return rc_ok;
    bytes->append(buf, got);
  }
}

int write_whole(const std::string& path, const std::string& bytes) {
  std::unique_ptr<File> file;
  int rc = platform().open_replace(path, &file);
  if (rc != rc_ok) return rc;
  if (rc = file->write(bytes.data(), bytes.size()); rc != rc_ok) return rc;
  return file->commit();
}

}  // namespace

void keep_package_digests(const std::string& fix_path, const std::string& target_drive,
                          std::int32_t pak_num) {
  std::string from = fix_path + "\\MODULE.SHA";
  std::string to = installer_file_path(target_drive, digest_copy_name(pak_num));
  std::string bytes;
  int rc = read_whole(from, &bytes);
  if (rc == rc_file_not_found || rc == rc_path_not_found || rc == rc_open_failed) return;
  if (rc == rc_ok) rc = write_whole(to, bytes);
  if (rc == rc_ok) return;
  say("The digest file %s could not be kept as %s (%s). Program ended.\n",
      printable(from).c_str(), printable(to).c_str(), error_words(rc).c_str());
  hint_host_file(from);
  hint_host_file(to);
  end_program();
}

void keep_module_traits(const std::string& target_drive, std::int32_t pak_num) {
  if (manifest_header.entry_count == 0) return;  // a manifest of no module changed none
  std::vector<ModuleTraits> modules;
  for (std::size_t i = 0; i < manifest_header.entry_count; ++i) {
    const ManifestEntry& entry = manifest_entries[i];
    std::string pathname = field_text(entry.pathname);
    if (pathname.empty() || (pathname.back() != '\\' && pathname.back() != '/')) pathname += "\\";
    ModuleTraits traits;
    traits.path = pathname + field_text(entry.module_name);
    AttributeList attributes;
    int rc = platform().file_traits(target_drive + traits.path, &traits.mode, &attributes);
    if (rc == rc_invalid_function) return;  // a platform that keeps neither
    if (rc != rc_ok) continue;
    traits.attributes_digest = digest_of_attributes(attributes);
    traits.attribute_count = static_cast<std::uint32_t>(attributes.size());
    modules.push_back(traits);
  }
  std::string to = installer_file_path(target_drive, module_traits_name(pak_num));
  int rc = write_whole(to, encode_module_traits(pak_num, modules));
  if (rc == rc_ok) return;
  say("The modes and attributes of the modules could not be kept in %s (%s). Program ended.\n",
      printable(to).c_str(), error_words(rc).c_str());
  hint_host_file(to);
  end_program();
}

}  // namespace qrb
