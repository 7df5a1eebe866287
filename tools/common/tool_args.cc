/*
 * Recognises single command-line words by comparing them with option names, keeping no state
 * between calls.
 */
#include "common/tool_args.h"

#include "codec/letter_case.h"

namespace qrb::tools {

bool is_option(std::string_view word, std::string_view name) {
  if (word.size() < 2 || (word[0] != '/' && word[0] != '-')) return false;
  return equal_folded(word.substr(1), name);
}

bool option_value(std::string_view word, std::string_view name, std::string* value) {
  // The index of the separator: 2 for -f:X.DLL with the name f, so the value starts at 3. An empty
  // value, as in -f:, is accepted.
  std::size_t head = 1 + name.size();
  if (word.size() < head + 1 || (word[0] != '/' && word[0] != '-')) return false;
  if (!equal_folded(word.substr(1, name.size()), name)) return false;
  if (word[head] != ':' && word[head] != '=') return false;
  *value = std::string(word.substr(head + 1));
  return true;
}

bool is_help(std::string_view word) { return word == "--help" || word == "-h" || word == "/?"; }

bool is_version(std::string_view word) { return word == "--version"; }

std::string version_line(std::string_view tool) {
  return std::string(tool) + " " + QRB_TOOLS_VERSION + "\n";
}

}  // namespace qrb::tools
