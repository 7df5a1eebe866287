/*
 * Records each module's mode, attribute count and attribute digest beside its path as lines of
 * text, and reads them back. The digest stands in for the attributes themselves, so two sets can
 * be compared but not restored from the text. Decoding clears the list first and appends line by
 * line, so a false return can leave earlier modules in it.
 */
#include "codec/module_traits.h"

#include <cstdio>
#include <cstdlib>

#include "codec/sha256_value.h"

namespace qrb {
namespace {

// The length before the bytes keeps different splits apart: "ab" then "c" feeds 2:ab1:c, "a" then
// "bc" feeds 1:a2:bc.
void mix_counted(LevelDigester* digester, std::string_view bytes) {
  const std::string length = std::to_string(bytes.size()) + ":";
  digester->update(length.data(), length.size());
  digester->update(bytes.data(), bytes.size());
}

}  // namespace

LevelDigest digest_of_attributes(const AttributeList& attributes) {
  LevelDigester digester;
  for (const auto& [name, value] : attributes) {
    mix_counted(&digester, name);
    mix_counted(&digester, value);
  }
  return digester.finish();
}

std::string module_traits_name(std::int32_t pak_num) {
  // Unsigned here, so -1 gives PAK4294967295.ATR; the package line inside the text keeps the sign.
  return "PAK" + std::to_string(static_cast<std::uint32_t>(pak_num)) + ".ATR";
}

std::string encode_module_traits(std::int32_t pak_num, const std::vector<ModuleTraits>& modules) {
  std::string text = "qrb-module-traits 1\npackage " + std::to_string(pak_num) + "\n";
  for (const ModuleTraits& m : modules) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o ", static_cast<unsigned>(m.mode & 07777));
    text += mode + tools::hex_of(m.attributes_digest) + " " + std::to_string(m.attribute_count) + " " +
            m.path + "\n";
  }
  return text;
}

bool decode_module_traits(std::string_view text, std::int32_t* pak_num,
                          std::vector<ModuleTraits>* modules) {
  modules->clear();
  std::size_t at = 0;
  auto next_line = [&](std::string* line) {
    if (at >= text.size()) return false;
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return false;  // every line ends in a newline
    *line = std::string(text.substr(at, end - at));
    at = end + 1;
    return true;
  };
  std::string line;
  if (!next_line(&line) || line != "qrb-module-traits 1") return false;
  if (!next_line(&line) || line.rfind("package ", 0) != 0) return false;
  char* end = nullptr;
  long number = std::strtol(line.c_str() + 8, &end, 10);
  if (end == line.c_str() + 8 || *end != '\0') return false;
  *pak_num = static_cast<std::int32_t>(number);
  while (next_line(&line)) {
    unsigned mode = 0, count = 0;
    char hex[65] = {};
    int used = 0;
    LevelDigest digest{};
    // %n adds nothing to the count of 3; it gives the offset where the path starts, and an offset
    // at the line's end means there is no path.
    if (std::sscanf(line.c_str(), "%o %64[0-9a-f] %u %n", &mode, hex, &count, &used) != 3 ||
        used == 0 || static_cast<std::size_t>(used) >= line.size() || !tools::parse_digest(hex, &digest))
      return false;
    modules->push_back({line.substr(static_cast<std::size_t>(used)), mode, digest, count});
  }
  // An unfinished last line stops the loop with `at` still before it, and so fails here.
  return at == text.size();
}

}  // namespace qrb
