#pragma once

#include <string>
#include <string_view>

// Command-line words of the tools. The installer writes options the QRB way
// (/Q, -f:NAME) in any letter case; the host forms --help and --version are
// accepted as well.
namespace qrb::tools {

// True when `word` is the option `name` written with '/' or '-', letter case
// ignored: is_option("/nop", "NOP").
bool is_option(std::string_view word, std::string_view name);
// For an option with a value, "-f:X.DLL" or "/F:X.DLL": true and *value set
// when `word` is option `name` followed by ':' or '='.
bool option_value(std::string_view word, std::string_view name, std::string* value);
bool is_help(std::string_view word);     // --help, -h, /?
bool is_version(std::string_view word);  // --version

// "name 1.0.0\n", the line that --version prints.
std::string version_line(std::string_view tool);

}  // namespace qrb::tools
