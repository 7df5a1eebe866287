#pragma once

#include <getopt.h>

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

// Host-style command lines of the tools that users run by hand (qrbdiff,
// qrbpack): options as getopt_long takes them, "--opt VALUE", "--opt=VALUE",
// an unambiguous abbreviation of a long option, combined short options,
// "--" before operands that begin with '-', options and operands in any
// order. A mistake is told on one line that points to --help.
namespace qrb::tools {

// Called for each option in order with its key (the short letter, or the
// long option's val) and its value (nullptr when it takes none). Returns 0
// to go on; anything else ends the parse with that result (-1 for an option
// such as --help that has done the whole work, 2 after a message of its own).
using OptionHandler = std::function<int(int key, const char* value)>;

// "/?" before any "--": the QRB way of asking for the usage text, which the
// tools have always taken.
bool asks_dos_help(const std::vector<std::string>& args);

// Parses `args` (without the program's name). `short_options` and
// `long_options` are as for getopt_long, the long table ending with a zero
// entry. The operands go to *operands in their order. Returns 0, 2 after
// writing a line "TOOL: ..." to `err`, or the handler's result.
int parse_gnu_options(std::string_view tool, const std::vector<std::string>& args, const char* short_options,
                      const option* long_options, const OptionHandler& handle,
                      std::vector<std::string>* operands, std::ostream& err);

}  // namespace qrb::tools
