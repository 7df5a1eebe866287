/*
 * Converts whole buffers between content and stored form, one pass each way.
 */
#include "codec/text_mode.h"

namespace qrb {
namespace {

constexpr char end_of_file_mark = 0x1A;

}  // namespace

std::string text_encode(std::string_view content) {
  std::string out;
  out.reserve(content.size() + content.size() / 64);
  for (char c : content) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

std::string text_decode(std::string_view stored) {
  if (!stored.empty() && stored.back() == end_of_file_mark) stored.remove_suffix(1);
  std::string out;
  out.reserve(stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    // Drops only the 0x0D directly before a 0x0A: stored 0D 0D 0A gives back 0D 0A, the content it
    // came from.
    if (stored[i] == '\r' && i + 1 < stored.size() && stored[i + 1] == '\n') continue;
    out.push_back(stored[i]);
  }
  return out;
}

}  // namespace qrb
