#include "common/gnu_options.h"

#include <cstring>
#include <ostream>

namespace qrb::tools {
namespace {

// The long option named (abbreviated or not) by "--name" or "--name=value".
std::string long_name(std::string_view word) {
  word.remove_prefix(2);
  return std::string(word.substr(0, word.find('=')));
}

// Whether "--name=value" names, unabbreviated or not, an option of `key`
// that takes no value.
bool takes_no_value(std::string_view word, int key, const option* long_options) {
  if (word.substr(0, 2) != "--" || word.find('=') == std::string_view::npos) return false;
  std::string name = long_name(word);
  for (const option* o = long_options; o->name != nullptr; ++o)
    if (o->val == key && o->has_arg == no_argument && std::strncmp(o->name, name.c_str(), name.size()) == 0)
      return true;
  return false;
}

// getopt's own messages are turned off, so that they go to `err` and fit on
// one line; their words are those users know from it.
int mistake(std::string_view tool, const std::string& what, std::ostream& err) {
  err << tool << ": " << what << " (see --help)\n";
  return 2;
}

}  // namespace

bool asks_dos_help(const std::vector<std::string>& args) {
  for (const std::string& word : args) {
    if (word == "--") return false;
    if (word == "/?") return true;
  }
  return false;
}

int parse_gnu_options(std::string_view tool, const std::vector<std::string>& args, const char* short_options,
                      const option* long_options, const OptionHandler& handle,
                      std::vector<std::string>* operands, std::ostream& err) {
  std::vector<std::string> words;
  words.reserve(args.size() + 1);
  words.emplace_back(tool);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(words.size());
  // A leading ':' makes a missing value return ':' rather than '?'.
  std::string shorts = std::string(":") + short_options;
  // optind 0 starts getopt afresh, also when a program parses twice.
  optind = 0;
  opterr = 0;
  for (;;) {
    int key = getopt_long(argc, argv.data(), shorts.c_str(), long_options, nullptr);
    if (key == -1) break;
    // A faulty long option is the word getopt has just passed over; a
    // faulty letter may sit inside combined ones, whose word getopt has not
    // left yet.
    std::string_view word = optind >= 1 && optind - 1 < argc ? argv[static_cast<std::size_t>(optind - 1)] : "";
    if (key == ':') {
      // A value can be missing only at the end, so the word is the option's.
      if (word.substr(0, 2) == "--")
        return mistake(tool, "option '--" + long_name(word) + "' requires an argument", err);
      return mistake(tool, std::string("option requires an argument -- '") + static_cast<char>(optopt) + "'",
                     err);
    }
    if (key == '?') {
      // getopt leaves optopt 0 for a long option it does not know (or
      // that an abbreviation names ambiguously, which no tool's options allow).
      if (optopt == 0) return mistake(tool, "unrecognized option '--" + long_name(word) + "'", err);
      if (takes_no_value(word, optopt, long_options))
        return mistake(tool, "option '--" + long_name(word) + "' doesn't allow an argument", err);
      return mistake(tool, std::string("invalid option -- '") + static_cast<char>(optopt) + "'", err);
    }
    if (int result = handle(key, optarg); result != 0) return result;
  }
  for (int i = optind; i < argc; ++i) operands->emplace_back(argv[static_cast<std::size_t>(i)]);
  return 0;
}

}  // namespace qrb::tools
