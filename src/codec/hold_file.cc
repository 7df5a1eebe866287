/*
 * Writes and reads the attribute hold file. encode_hold_file() appends the fields in order, then
 * the SHA-256 of all of them; decode_hold_file() tests the magic and the digest before it walks
 * the fields with a Cursor. The encoder neither sorts nor checks limits, so its caller must supply
 * at least one attribute, names in strictly increasing order and sizes within the limits, or the
 * decoder refuses the file.
 */
#include "codec/hold_file.h"

#include <cstdint>

#include "codec/sha256.h"

namespace qrb::tools {
namespace {

void put_le(std::string* out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

// Reads fields front to back; every read checks the bytes that are left.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}
  bool number(int width, std::uint64_t* value) {
    // at_ never passes the end, so this subtraction cannot wrap, whereas at_ plus a huge length
    // could. A failed read leaves at_ where it was.
    if (bytes_.size() - at_ < static_cast<std::size_t>(width)) return false;
    *value = 0;
    // Goes from the last byte, the most significant, to the first: 2c 01 gives 1, then 1 << 8 |
    // 0x2c = 300.
    for (int i = width - 1; i >= 0; --i)
      *value = *value << 8 | static_cast<unsigned char>(bytes_[at_ + static_cast<std::size_t>(i)]);
    at_ += static_cast<std::size_t>(width);
    return true;
  }
  bool text(std::size_t n, std::string* out) {
    if (bytes_.size() - at_ < n) return false;
    out->assign(bytes_.substr(at_, n));
    at_ += n;
    return true;
  }
  std::size_t at() const { return at_; }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

bool fail(std::string* error, const char* why) {
  *error = why;
  return false;
}

bool read_attr(Cursor* in, Xattr* attr, std::string* error) {
  std::uint64_t name_len, value_len;
  // The length is held to its limit before text() copies that many bytes.
  if (!in->number(2, &name_len) || name_len == 0 || name_len > hold_name_max || !in->text(name_len, &attr->name))
    return fail(error, "damaged: a bad attribute name");
  // rfind from position 0 tests the prefix alone.
  if (attr->name.rfind("user.", 0) != 0 || attr->name.find('\0') != std::string::npos)
    return fail(error, "damaged: not a user attribute");
  if (!in->number(4, &value_len) || value_len > hold_value_max || !in->text(value_len, &attr->value))
    return fail(error, "damaged: a bad attribute value");
  return true;
}

}  // namespace

std::string encode_hold_file(const HoldFile& hold) {
  std::string out(hold_magic);
  put_le(&out, hold_version, 4);
  put_le(&out, hold.file_name.size(), 2);
  out += hold.file_name;
  put_le(&out, hold.attrs.size(), 4);
  for (const Xattr& attr : hold.attrs) {
    put_le(&out, attr.name.size(), 2);
    out += attr.name;
    put_le(&out, attr.value.size(), 4);
    out += attr.value;
  }
  Sha256 digest = sha256_of(out);
  out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  return out;
}

// After a false, *hold may contain the fields read up to the failure.
bool decode_hold_file(std::string_view bytes, HoldFile* hold, std::string* error) {
  *hold = HoldFile{};
  if (bytes.substr(0, hold_magic.size()) != hold_magic) return fail(error, "not an attribute hold file");
  constexpr std::size_t digest_size = 32;
  // Keeps the subtraction below from wrapping on input shorter than a digest.
  if (bytes.size() < hold_magic.size() + digest_size) return fail(error, "damaged: truncated");
  std::string_view body = bytes.substr(0, bytes.size() - digest_size);
  Sha256 digest = sha256_of(body);
  if (bytes.substr(body.size()) != std::string_view(reinterpret_cast<const char*>(digest.data()), digest_size))
    return fail(error, "damaged: truncated or altered");
  Cursor in(body.substr(hold_magic.size()));
  std::uint64_t version, name_len, count;
  if (!in.number(4, &version) || version != hold_version) return fail(error, "made by another version of atrkit");
  if (!in.number(2, &name_len) || name_len == 0 || name_len > hold_name_max || !in.text(name_len, &hold->file_name))
    return fail(error, "damaged: a bad file name");
  if (!in.number(4, &count) || count == 0 || count > hold_count_max) return fail(error, "damaged: a bad count");
  for (std::uint64_t i = 0; i < count; ++i) {
    Xattr attr;
    if (!read_attr(&in, &attr, error)) return false;
    // Strict order also rules out duplicates: after user.b, both user.a and a second user.b are
    // refused.
    if (!hold->attrs.empty() && hold->attrs.back().name >= attr.name)
      return fail(error, "damaged: attributes out of order");
    hold->attrs.push_back(std::move(attr));
  }
  // The digest covers surplus bytes too, so a body longer than its count implies is caught only
  // here.
  if (in.at() != body.size() - hold_magic.size()) return fail(error, "damaged: bytes after the last attribute");
  return true;
}

}  // namespace qrb::tools
