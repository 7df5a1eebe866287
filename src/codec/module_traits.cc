#include "codec/module_traits.h"

#include <cstdio>
#include <cstdlib>

namespace qrb {
namespace {

void mix(std::uint64_t* hash, std::string_view bytes) {
  for (unsigned char c : bytes) {
    *hash ^= c;
    *hash *= 1099511628211ULL;
  }
}

void mix_length(std::uint64_t* hash, std::size_t n) {
  char text[24];
  int length = std::snprintf(text, sizeof text, "%zu:", n);
  mix(hash, std::string_view(text, static_cast<std::size_t>(length)));
}

}  // namespace

std::uint64_t digest_of_attributes(const AttributeList& attributes) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const auto& [name, value] : attributes) {
    mix_length(&hash, name.size());
    mix(&hash, name);
    mix_length(&hash, value.size());
    mix(&hash, value);
  }
  return hash;
}

std::string module_traits_name(std::int32_t pak_num) {
  return "PAK" + std::to_string(static_cast<std::uint32_t>(pak_num)) + ".ATR";
}

std::string encode_module_traits(std::int32_t pak_num, const std::vector<ModuleTraits>& modules) {
  std::string text = "qrb-module-traits 1\npackage " + std::to_string(pak_num) + "\n";
  for (const ModuleTraits& m : modules) {
    char head[64];
    std::snprintf(head, sizeof head, "%04o %016llx %u ", static_cast<unsigned>(m.mode & 07777),
                  static_cast<unsigned long long>(m.attributes_digest),
                  static_cast<unsigned>(m.attribute_count));
    text += head + m.path + "\n";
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
    unsigned long long digest = 0;
    int used = 0;
    if (std::sscanf(line.c_str(), "%o %llx %u %n", &mode, &digest, &count, &used) != 3 ||
        used == 0 || static_cast<std::size_t>(used) >= line.size())
      return false;
    modules->push_back({line.substr(static_cast<std::size_t>(used)), mode, digest, count});
  }
  return at == text.size();
}

}  // namespace qrb
