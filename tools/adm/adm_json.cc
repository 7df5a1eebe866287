/*
 * Rebuilds a JSON document with its strings and keys re-encoded before it is dumped, since the
 * library's dump throws by default on a string that is not valid UTF-8.
 */
#include "adm/adm_json.h"

#include <utility>

namespace qrb::adm {
namespace {

Json as_utf8(const Json& value) {
  if (value.is_string()) return bytes_as_utf8(value.get_ref<const std::string&>());
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& item : value) out.push_back(as_utf8(item));
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [key, item] : value.items()) out[bytes_as_utf8(key)] = as_utf8(item);
    return out;
  }
  return value;
}

}  // namespace

std::string bytes_as_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      // Two bytes are enough, as no value here exceeds 0xFF: 0xE9 gives 0xC3 and then 0xA9.
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}

std::string json_document(const Json& doc) { return as_utf8(doc).dump(2) + "\n"; }

}  // namespace qrb::adm
