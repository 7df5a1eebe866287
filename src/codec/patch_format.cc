/*
 * Encodes and decodes the 100-byte header of a QRB patch and supplies the integer codings used in
 * it and in the control stream. The two header functions mirror each other: the version picks one
 * of two layouts from offset 92 on, and a field moved in one must move in the other. Decoding also
 * ties the stream sizes to the file's length, which code that cuts the streams out of the body
 * relies on.
 */
#include "codec/patch_format.h"

#include <cstring>

namespace qrb::tools {

void put_u32(std::string* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

std::uint32_t get_u32(const char* at) {
  std::uint32_t value = 0;
  // The cast keeps bytes of 0x80 and up from being sign-extended over the higher ones.
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(at[i]);
  return value;
}

std::uint64_t get_u64(const char* at) {
  return std::uint64_t{get_u32(at + 4)} << 32 | get_u32(at);
}

// 300 (0x12C) becomes AC 02: its low 7 bits with the top bit set, then 300 >> 7 = 2.
void put_varint(std::string* out, std::uint64_t value) {
  while (value >= 0x80) {
    out->push_back(static_cast<char>(value | 0x80));
    value >>= 7;
  }
  out->push_back(static_cast<char>(value));
}

std::uint64_t zigzag(std::int64_t value) {
  // The right shift gives all ones for a negative value and 0 otherwise, so -2 becomes 3 and 2
  // becomes 4.
  return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

std::int64_t unzigzag(std::uint64_t value) {
  // The low bit turns into a mask: 3 gives 1 ^ -1 = -2, and 4 gives 2 ^ 0 = 2.
  return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}

std::string encode_patch_header(const PatchHeader& h) {
  std::string out(patch_magic);
  put_u32(&out, h.version);
  put_u32(&out, h.source_size);
  out.append(reinterpret_cast<const char*>(h.source_sha256.data()), h.source_sha256.size());
  put_u32(&out, h.target_size);
  out.append(reinterpret_cast<const char*>(h.target_sha256.data()), h.target_sha256.size());
  put_u32(&out, h.control_bytes);
  put_u32(&out, h.runs_bytes);
  if (h.version == patch_version_zstd) {
    put_u32(&out, h.delta_bytes);
    put_u32(&out, h.extra_bytes);
  } else {
    put_u32(&out, h.extra_bytes);
    // Finds the least power of two that covers the window: 5000 is stored as 13. The decoder takes
    // only 12 to 24.
    int log = 0;
    while (log < 31 && (std::uint32_t{1} << log) < h.window) ++log;
    out.push_back(static_cast<char>(log));
    out.push_back(static_cast<char>(h.flags));
    std::uint8_t codings = 0;
    if (h.version == patch_version)
      for (int i = 0; i < 3; ++i) codings |= static_cast<std::uint8_t>(static_cast<unsigned>(h.codings[i]) << (2 * i));
    out.push_back(static_cast<char>(codings));
    out.push_back('\0');
  }
  return out;
}

bool is_qrb_patch(std::string_view patch) {
  return patch.substr(0, patch_magic.size()) == patch_magic;
}

// Pass a fresh header: for version 1 the flags, window and codings are not written. On false it
// may be partly filled.
bool decode_patch_header(std::string_view patch, PatchHeader* h, std::string* error) {
  if (!is_qrb_patch(patch)) return *error = "not a patch file", false;
  if (patch.size() < patch_header_size) return *error = "damaged: it ends inside its header", false;
  const char* at = patch.data();
  std::uint32_t version = get_u32(at + 8);
  if (version != patch_version && version != patch_version_lzma && version != patch_version_zstd)
    return *error = "made for another version of the patch tool (format " +
                    std::to_string(version) + ")", false;
  h->version = version;
  h->source_size = get_u32(at + 12);
  std::memcpy(h->source_sha256.data(), at + 16, 32);
  h->target_size = get_u32(at + 48);
  std::memcpy(h->target_sha256.data(), at + 52, 32);
  h->control_bytes = get_u32(at + 84);
  h->runs_bytes = get_u32(at + 88);
  if (version == patch_version_zstd) {
    h->delta_bytes = get_u32(at + 92);
    h->extra_bytes = get_u32(at + 96);
  } else {
    h->delta_bytes = 0;
    h->extra_bytes = get_u32(at + 92);
    auto log = static_cast<unsigned char>(at[96]);
    h->flags = static_cast<std::uint8_t>(at[97]);
    // 0xEA masks the high bit of each pair and the top two bits, so 0x04 passes and 0x02 does not.
    auto codings = static_cast<unsigned char>(at[98]);
    // Version 2 knows no codings; in 3 each stream's is 0 or 1.
    bool codings_ok = version == patch_version ? (codings & 0xEA) == 0 : codings == 0;
    if (log < 12 || log > 24 || !codings_ok || at[99] != 0 || (h->flags & ~patch_flag_branch_targets) != 0)
      return *error = "damaged: its header is not one this tool writes", false;
    for (int i = 0; i < 3; ++i) h->codings[i] = static_cast<StreamCoding>(codings >> (2 * i) & 3);
    h->window = std::uint32_t{1} << log;
  }
  // Summed in 64 bits, because four 32-bit sizes could wrap and match by chance.
  std::uint64_t body = std::uint64_t{h->control_bytes} + h->runs_bytes + h->delta_bytes + h->extra_bytes;
  if (body != patch.size() - patch_header_size)
    return *error = body > patch.size() - patch_header_size ? "damaged: it is truncated"
                                                            : "damaged: it has bytes after its end",
           false;
  return true;
}

}  // namespace qrb::tools
