// manifest_gen: writes the manifest module.log of a benchmark package.
//
// usage: manifest_gen HOST_PATH PAK_NUM ARCHIVE_BYTES ENTRY...
//   ENTRY  NAME,DIR,PATCHNAME,BASE_SIZE,NEW_SIZE,P|R
//          P: the module is patched with PATCHNAME; R: replaced whole
// At most 50 entries; the manifest is stored through text-mode translation.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "codec/log_record.h"
#include "codec/manifest.h"
#include "services/text_stream.h"

namespace {

// An empty field between two separators is kept, but one after the last separator is dropped:
// "A,,B" gives three parts, "A,B," gives two, and empty text gives none.
std::vector<std::string> split(const std::string& text, char at) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, at);) parts.push_back(part);
  return parts;
}

// Returns false before writing anything unless there are six fields ending in P or R. An R entry
// may leave PATCHNAME empty, since its place between the commas still counts. The new size goes
// out separately because it belongs in the header, and pak_num is left to the caller.
bool parse_entry(const std::string& text, qrb::ManifestEntry* entry, std::int32_t* new_size) {
  std::vector<std::string> f = split(text, ',');
  if (f.size() != 6 || (f[5] != "P" && f[5] != "R")) return false;
  qrb::set_field(entry->module_name, f[0]);
  qrb::set_field(entry->pathname, f[1]);
  qrb::set_field(entry->patchname, f[2]);
  entry->base_size = static_cast<std::uint32_t>(std::strtoul(f[3].c_str(), nullptr, 10));
  *new_size = static_cast<std::int32_t>(std::strtol(f[4].c_str(), nullptr, 10));
  entry->apply_patch = f[5] == "P" ? 1 : 0;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly four arguments are accepted and give a manifest with no entries. Testing argc < 4
  // first keeps argc - 4 from being negative when it becomes the vector's size.
  if (argc < 4 || argc - 4 > static_cast<int>(qrb::manifest_max_entries)) {
    std::fprintf(stderr, "usage: manifest_gen HOST_PATH PAK_NUM ARCHIVE_BYTES ENTRY...\n");
    return 2;
  }
  qrb::ManifestHeader header{};
  std::vector<qrb::ManifestEntry> entries(static_cast<std::size_t>(argc - 4));
  header.archive_bytes = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
  header.entry_count = static_cast<std::uint32_t>(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i] = qrb::ManifestEntry{};
    entries[i].pak_num = static_cast<std::int32_t>(std::strtol(argv[2], nullptr, 10));
    // Index i ties the two together: the new size of entries[i] is stored in level_sizes[i].
    if (!parse_entry(argv[4 + i], &entries[i], &header.level_sizes[i])) {
      std::fprintf(stderr, "manifest_gen: bad entry %s\n", argv[4 + i]);
      return 2;
    }
  }
  // The structs are copied as they lie in memory, so their layout and the host's byte order become
  // the file's.
  std::string content(reinterpret_cast<const char*>(&header), sizeof header);
  for (const qrb::ManifestEntry& entry : entries)
    content.append(reinterpret_cast<const char*>(&entry), sizeof entry);
  // Encoding runs once over header and entries together, binary fields included; "wb" then stores
  // the result unchanged.
  std::string stored = qrb::text_encode(content);
  FILE* f = std::fopen(argv[1], "wb");
  // fclose is checked too, as buffered bytes may fail to reach the file only then.
  if (f == nullptr || std::fwrite(stored.data(), 1, stored.size(), f) != stored.size() ||
      std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
