/*
 * Writes and reads the text that lists a package's modules with their sizes and digests at two
 * levels, and looks a module up in the result. Decoding first checks the text as a whole, its
 * length and its final LF, then takes it line by line: format, package, then one module a line,
 * split into fields from the left. The first broken rule ends it with a message that names the
 * line, and what was decoded by then stays in the output.
 */
#include "codec/module_digests.h"

#include "codec/format.h"
#include "codec/letter_case.h"

namespace qrb::tools {
namespace {

constexpr std::uint64_t max_size = (std::uint64_t{1} << 63) - 1;

bool fail(std::string* error, std::size_t line, const std::string& why) {
  *error = "line " + std::to_string(line) + ": " + why;
  return false;
}

// The next blank-separated field of *rest, which then begins after its blank.
bool take_field(std::string_view* rest, std::string_view* field) {
  std::size_t blank = rest->find(' ');
  // A blank at the very start means an empty field, so two blanks in a row refuse the line.
  if (blank == std::string_view::npos || blank == 0) return false;
  *field = rest->substr(0, blank);
  rest->remove_prefix(blank + 1);
  return true;
}

bool parse_size(std::string_view text, std::uint64_t limit, std::uint64_t* value) {
  // At most 19 digits keep the sum below 10^19, which fits in 64 unsigned bits, so it cannot wrap
  // before the limit is checked. "0" passes, "007" and an empty text do not.
  if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) return false;
  *value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    *value = *value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return *value <= limit;
}

bool parse_module(std::string_view line, ModuleDigest* m) {
  std::string_view base_size, base_sha, new_size, new_sha;
  if (!take_field(&line, &base_size) || !take_field(&line, &base_sha) || !take_field(&line, &new_size) ||
      !take_field(&line, &new_sha))
    return false;
  if (!parse_size(base_size, max_size, &m->base_size) || !parse_digest(base_sha, &m->base_sha256) ||
      !parse_size(new_size, max_size, &m->new_size) || !parse_digest(new_sha, &m->new_sha256))
    return false;
  // The four fields are gone from the line by now; what is left is the name, blanks included.
  if (!is_digest_module_name(line)) return false;
  m->module_name = std::string(line);
  return true;
}

}  // namespace

bool is_digest_module_name(std::string_view name) {
  if (name.empty() || name.size() > module_digests_name_max) return false;
  for (char c : name)
    if (is_control_byte(c)) return false;
  return true;
}

// A decoded list holds no two names that are equal when folded, so the two passes can only
// disagree on a list filled in some other way.
const ModuleDigest* ModuleDigests::find(std::string_view name) const {
  for (const ModuleDigest& m : modules)
    if (m.module_name == name) return &m;
  for (const ModuleDigest& m : modules)
    if (equal_folded(m.module_name, name)) return &m;
  return nullptr;
}

std::string encode_module_digests(const ModuleDigests& digests) {
  std::string out = std::string(module_digests_magic) + " " + std::to_string(module_digests_version) + "\n";
  out += "package " + std::to_string(digests.pak_num) + "\n";
  for (const ModuleDigest& m : digests.modules)
    out += std::to_string(m.base_size) + " " + hex_of(m.base_sha256) + " " + std::to_string(m.new_size) + " " +
           hex_of(m.new_sha256) + " " + m.module_name + "\n";
  return out;
}

bool decode_module_digests(std::string_view text, ModuleDigests* digests, std::string* error) {
  *digests = ModuleDigests{};
  if (text.size() > module_digests_max_bytes) return fail(error, 1, "the file is too large");
  // The loop below relies on this final LF: each search for a line end then succeeds, and end + 1
  // cannot wrap.
  if (!text.empty() && text.back() != '\n') {
    std::size_t lines = 1;
    for (char c : text) lines += c == '\n';
    return fail(error, lines, "the file ends inside a line");
  }
  std::size_t number = 0;
  bool have_package = false;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    ++number;
    if (number == 1) {
      if (line != std::string(module_digests_magic) + " " + std::to_string(module_digests_version))
        return fail(error, number, "not a module digest file of version " +
                                       std::to_string(module_digests_version));
      continue;
    }
    if (number == 2) {
      std::uint64_t pak = 0;
      if (!line.starts_with("package ") || !parse_size(line.substr(8), INT32_MAX, &pak))
        return fail(error, number, "no package number");
      digests->pak_num = static_cast<std::int32_t>(pak);
      have_package = true;
      continue;
    }
    ModuleDigest m;
    if (!parse_module(line, &m))
      return fail(error, number, "not a module's sizes, digests and name");
    for (const ModuleDigest& other : digests->modules)
      if (equal_folded(other.module_name, m.module_name))
        return fail(error, number, m.module_name + " is listed twice");
    digests->modules.push_back(std::move(m));
  }
  if (number == 0) return fail(error, 1, "the file is empty");
  if (!have_package) return fail(error, number + 1, "no package number");
  return true;
}

}  // namespace qrb::tools
