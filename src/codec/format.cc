/*
 * Builds texts from printf-style formats and masks control bytes in names.
 */
#include "codec/format.h"

#include <cstdarg>
#include <cstdio>

namespace qrb {
namespace {

std::string vformat(const char* format, va_list args) {
  va_list copy;
  // Measuring uses up its va_list, so it gets a copy and args stays fresh for the second pass.
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return std::string();
  // The extra byte takes vsnprintf's closing NUL and is cut off below.
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (is_control_byte(c)) c = '?';
  return out;
}

std::string strf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  return text;
}

}  // namespace qrb
