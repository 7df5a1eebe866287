#pragma once

#include <string_view>

// The system folds only the letters A to Z and a to z; every other byte, those
// above 0x7F included, is compared as it is.
namespace qrb {

constexpr char to_upper_ascii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr int to_upper_answer(int c) {
  return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}

constexpr bool equal_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (to_upper_ascii(a[i]) != to_upper_ascii(b[i])) return false;
  return true;
}

}  // namespace qrb
