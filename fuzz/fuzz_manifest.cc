// module.log as the installer reads it: stored bytes through the text-mode
// translation, then the decoder. A manifest the decoder accepts must be one
// the rest of the run can trust without further checks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codec/letter_case.h"
#include "codec/log_record.h"
#include "codec/manifest.h"
#include "codec/text_mode.h"

namespace {

bool plain_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("\\/:") == std::string::npos;
}

void check_accepted(const qrb::ManifestHeader& header, const qrb::ManifestEntry* entries) {
  if (header.entry_count > qrb::manifest_max_entries) std::abort();
  for (std::uint32_t i = 0; i < header.entry_count; ++i) {
    std::string name = qrb::field_text(entries[i].module_name);
    if (!plain_file_name(name)) std::abort();
    if (entries[i].apply_patch == 1 && !plain_file_name(qrb::field_text(entries[i].patchname)))
      std::abort();
    for (std::uint32_t j = 0; j < i; ++j)
      if (qrb::equal_folded(qrb::field_text(entries[j].module_name), name)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string stored(reinterpret_cast<const char*>(data), size);
  static qrb::ManifestHeader header;
  static qrb::ManifestEntry entries[qrb::manifest_max_entries];
  for (const std::string& content : {stored, qrb::text_decode(stored)}) {
    std::memset(entries, 0xA5, sizeof entries);  // text fields must not rely on zeroed slots
    qrb::ManifestProblem problem = qrb::decode_manifest(content, &header, entries);
    if (problem.found) {
      if (problem.message.empty()) std::abort();
      continue;
    }
    check_accepted(header, entries);
  }
  return 0;
}
