/*
 * Measures files by size and SHA-256, and looks up a module's digests in the file kept for its
 * package, which DigestFiles reads once and then answers from its map.
 */
#include "adm/adm_digests.h"

#include <memory>

#include "codec/installer_files.h"
#include "records/package_digests.h"
#include "host/platform.h"
#include "codec/result_codes.h"

namespace qrb::adm {

// The content is complete only on rc_ok: after a failed read, size holds the bytes so far and
// sha256 is not set.
int read_content(const std::string& path, FileContent* content) {
  std::unique_ptr<File> file;
  int rc = platform().open_read(path, &file);
  if (rc != rc_ok) return rc;
  tools::Sha256Stream digest;
  char buf[65536];
  content->size = 0;
  for (;;) {
    std::size_t got = 0;
    if (rc = file->read(buf, sizeof buf, &got); rc != rc_ok) return rc;
    if (got == 0) break;
    digest.update(buf, got);
    content->size += got;
  }
  content->sha256 = digest.finish();
  return rc_ok;
}

namespace {

bool read_text(const std::string& path, std::string* text) {
  std::unique_ptr<File> file;
  if (platform().open_read(path, &file) != rc_ok) return false;
  char buf[65536];
  for (;;) {
    std::size_t got = 0;
    if (file->read(buf, sizeof buf, &got) != rc_ok) return false;
    if (got == 0) return true;
    text->append(buf, got);
    if (text->size() > tools::module_digests_max_bytes) return false;
  }
}

}  // namespace

const tools::ModuleDigest* DigestFiles::find(std::int32_t pak_num, const std::string& module) {
  auto it = files_.find(pak_num);
  if (it == files_.end()) {
    std::string text, error;
    tools::ModuleDigests digests;
    // The number inside the file must match the one asked for, so a copy under the wrong name is
    // not used.
    bool ok = read_text(installer_file_path(drive_, digest_copy_name(pak_num)), &text) &&
              tools::decode_module_digests(text, &digests, &error) && digests.pak_num == pak_num;
    // A failure is stored too, so a missing or undecodable file is not read again by this object.
    it = files_.emplace(pak_num, std::make_pair(ok, digests)).first;
  }
  return it->second.first ? it->second.second.find(module) : nullptr;
}

}  // namespace qrb::adm
