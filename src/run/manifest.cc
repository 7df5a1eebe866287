#include "run/manifest.h"

#include <cstring>

#include "run/log_record.h"
#include "run/tables.h"
#include "services/console.h"
#include "services/letter_case.h"
#include "services/text_stream.h"

namespace qrb {
namespace {

constexpr std::size_t manifest_max_size =
    manifest_header_size + manifest_max_entries * manifest_entry_size;

// Names from the manifest are shown to the user; control bytes would garble
// the console, so they are shown as '?'.
std::string printable(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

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

ManifestProblem check_names(const ManifestHeader& header, const ManifestEntry* entries) {
  for (std::uint32_t i = 0; i < header.entry_count; ++i) {
    std::string name = field_text(entries[i].module_name);
    if (name.empty()) return problem(strf("module %u has no name", i + 1));
    if (!is_plain_file_name(name))
      return problem(strf("module %u has a name that is not a plain file name: %s", i + 1,
                          printable(name).c_str()));
    std::string patch = field_text(entries[i].patchname);
    if (entries[i].apply_patch == 1 && (patch.empty() || !is_plain_file_name(patch)))
      return problem(strf("the patch file of %s is not a plain file name: %s",
                          printable(name).c_str(), printable(patch).c_str()));
    if (entries[i].apply_patch == 1 && (has_blank(name) || has_blank(patch)))
      return problem(strf("the patched module %s or its patch file %s has a blank in its name",
                          printable(name).c_str(), printable(patch).c_str()));
    for (std::uint32_t j = 0; j < i; ++j)
      if (equal_folded(field_text(entries[j].module_name), name))
        return problem(strf("it names the module %s twice", printable(name).c_str()));
  }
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
  return check_names(*header, entries);
}

ManifestProblem read_manifest(TextReader* stream) {
  std::string content(manifest_max_size, '\0');
  content.resize(stream->read(content.data(), content.size()));
  if (stream->failed()) return problem(strf("it could not be read (error %d)", stream->result()));
  return decode_manifest(content, &manifest_header, manifest_entries);
}

}  // namespace qrb
