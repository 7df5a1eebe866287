/*
 * Turns the description text into a PackDescription in one pass, a line at a time.
 * parse_description cuts out the line and has split_words break it up; a module line then goes to
 * parse_module, which hands each word after the name to apply_key and afterwards checks that
 * nothing required is absent. The helpers return a bare reason, and parse_description puts the
 * line number before it and stops at the first one. On failure *desc may hold the modules read so
 * far.
 */
#include "pack/pack_description.h"

#include <charconv>
#include <climits>

namespace qrb::tools {
namespace {

// Quotes may open in the middle of a word and are dropped: dir="\MY DLL" is one word, dir=\MY DLL,
// and a bare pair of quotes gives an empty word.
bool split_words(const std::string& line, std::vector<std::string>* words, std::string* error) {
  words->clear();
  std::size_t at = 0;
  while (at < line.size()) {
    if (line[at] == ' ' || line[at] == '\t' || line[at] == '\r') {
      ++at;
      continue;
    }
    // Reached only where a word would begin, so the # in X#1.DLL stays part of the name.
    if (line[at] == '#') break;
    std::string word;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t' && line[at] != '\r') {
      if (line[at] == '"') {
        std::size_t end = line.find('"', at + 1);
        if (end == std::string::npos) return *error = "a double quote is not closed", false;
        word += line.substr(at + 1, end - at - 1);
        at = end + 1;
      } else {
        word += line[at++];
      }
    }
    words->push_back(word);
  }
  return true;
}

// The whole text must be a number: 12x leaves a rest and fails, as do an empty text, a leading
// plus and a value beyond 64 bits.
bool parse_int(const std::string& text, std::int64_t low, std::int64_t high, std::int32_t* value) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < low || v > high) return false;
  *value = static_cast<std::int32_t>(v);
  return true;
}

std::string default_patchname(const std::string& module) {
  std::size_t dot = module.find_last_of('.');
  return (dot == std::string::npos ? module : module.substr(0, dot)) + ".PAT";
}

std::string pathname_of(std::string dir) {
  for (char& c : dir)
    if (c == '/') c = '\\';
  return dir;
}

// An empty path stays empty, so that parse_module still notices a base= or new= without a value
// and reports it as absent.
std::string file_in(const std::string& dir, const std::string& path) {
  return path.empty() || path[0] == '/' ? path : dir + "/" + path;
}

// Applies one key of a module line; false with *error set when it is wrong.
bool apply_key(const std::string& word, const std::string& dir, PackModule* m, bool* delivery,
               std::string* error) {
  // Only the first = divides key from value, so text1=A=B gives A=B. Without any =, substr(0,
  // npos) makes the whole word the key.
  std::size_t eq = word.find('=');
  std::string key = word.substr(0, eq);
  std::string value = eq == std::string::npos ? "" : word.substr(eq + 1);
  bool has_value = eq != std::string::npos;
  if (key == "replace" && !has_value) {
    m->patch = false;
  } else if (key == "patch") {
    m->patch = true;
    m->patchname = has_value ? value : default_patchname(m->module_name);
  } else if (key == "dir" && has_value) {
    m->pathname = pathname_of(value);
    return true;
  } else if (key == "base" && has_value) {
    m->base_file = file_in(dir, value);
    return true;
  } else if (key == "new" && has_value) {
    m->new_file = file_in(dir, value);
    return true;
  } else if (key == "text1" && has_value) {
    m->carried_text_1 = value;
    return true;
  } else if (key == "text2" && has_value) {
    m->carried_text_2 = value;
    return true;
  } else if (key == "value" && has_value) {
    if (!parse_int(value, INT32_MIN, INT32_MAX, &m->carried_value))
      return *error = "value= wants a 32-bit number", false;
    return true;
  } else {
    return *error = "unknown word " + word, false;
  }
  // Only patch and replace get this far, the other keys having returned above. *delivery lasts for
  // the whole module line, so patch after replace, or either one twice, is refused.
  if (*delivery) return *error = "give patch or replace once", false;
  *delivery = true;
  return true;
}

bool parse_module(const std::vector<std::string>& words, const std::string& dir, PackModule* m,
                  std::string* error) {
  if (words.size() < 2) return *error = "module wants a name", false;
  m->module_name = words[1];
  bool delivery = false;
  for (std::size_t i = 2; i < words.size(); ++i)
    if (!apply_key(words[i], dir, m, &delivery, error)) return false;
  for (auto [value, key] : {std::pair{&m->pathname, "dir="}, {&m->base_file, "base="}, {&m->new_file, "new="}})
    if (value->empty()) return *error = "module " + m->module_name + " has no " + key, false;
  if (!delivery) return *error = "module " + m->module_name + " wants patch or replace", false;
  return true;
}

}  // namespace

bool parse_description(const std::string& text, const std::string& dir, PackDescription* desc,
                       std::string* error) {
  *desc = PackDescription{};
  bool have_package = false;
  std::size_t at = 0;
  for (int number = 1; at < text.size(); ++number) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    std::vector<std::string> words;
    std::string why;
    bool ok = split_words(line, &words, &why);
    if (ok && words.empty()) continue;
    if (ok && words[0] == "package") {
      if (have_package || !desc->modules.empty()) why = "package is given once, before the modules";
      else if (words.size() != 2 || !parse_int(words[1], 0, INT32_MAX, &desc->pak_num))
        why = "package wants a number from 0 to 2147483647";
      have_package = true;
    } else if (ok && words[0] == "module") {
      PackModule m;
      // Kept for package_build.cc, whose checks name the line too.
      m.line = number;
      if (!have_package) why = "package must come before the modules";
      else if (parse_module(words, dir, &m, &why)) desc->modules.push_back(m);
    } else if (ok) {
      why = "unknown statement " + words[0];
    }
    // An unclosed quote arrives here as well: it leaves ok false, so no branch above runs, and the
    // reason from split_words is reported.
    if (!why.empty()) return *error = "line " + std::to_string(number) + ": " + why, false;
  }
  if (!have_package) return *error = "no package line", false;
  // The installer takes a manifest of no modules for a package with nothing
  // to do and records nothing of it, so nothing would show it was installed.
  if (desc->modules.empty()) return *error = "no module line", false;
  return true;
}

}  // namespace qrb::tools
