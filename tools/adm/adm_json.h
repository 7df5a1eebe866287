#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// The JSON documents of qrbadm. QRB names are bytes of the system's own
// code page, and any byte from 0x01 to 0xFF may stand in a module name,
// a directory, a volume label or a message that quotes them; JSON text is
// UTF-8. Every string of a document is written with each of its bytes
// taken for the code point of the same number (U+0000 to U+00FF, as
// ISO 8859-1 maps them): a name of plain ASCII stays as it is, and a
// reader gets the exact bytes back by taking each code point for a byte.
namespace qrb::adm {

using Json = nlohmann::ordered_json;

// `bytes` in UTF-8, each byte as the code point of its value.
std::string bytes_as_utf8(std::string_view bytes);

// The document as qrbadm prints it: every string and key in UTF-8 by the
// mapping above, indented by two, with a final newline.
std::string json_document(const Json& doc);

}  // namespace qrb::adm
