#pragma once

#include <string>
#include <string_view>

// How the system's texts are formed: a message from its format, a name as it
// may be shown.
namespace qrb {

// Formats into a string. The format takes %s, %d and %u only.
std::string strf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A byte that a terminal takes as an instruction rather than a character:
// below a blank, or DEL. No name the system stores or shows may carry one.
constexpr bool is_control_byte(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// A name from a manifest, a log or a drive as it is shown: a control byte
// would reach the terminal as an instruction, so each one is shown as '?'.
std::string printable(std::string_view text);

}  // namespace qrb
