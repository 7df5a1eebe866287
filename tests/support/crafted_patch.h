#pragma once

// Patch files put together by hand from raw streams, for the tests of the
// applier that need a patch no maker would write: a body that is wrong in
// one chosen way behind a true source check, or a header that announces
// more than any module could be.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "codec/bsdiff40.h"
#include "codec/compressed_stream.h"
#include "codec/patch_format.h"
#include "codec/sha256.h"

namespace qrb::support {

using tools::PatchHeader;
using tools::bsdiff40_magic;
using tools::bzip2_compress;
using tools::encode_patch_header;
using tools::put_offset;
using tools::put_varint;
using tools::sha256_of;
using tools::zstd_compress;

inline std::string zstd_of(const std::string& raw) {
  std::string stored, error;
  EXPECT_TRUE(zstd_compress(raw, 19, &stored, &error)) << error;
  return stored;
}

inline std::string bzip2_of(const std::string& raw) {
  std::string stored, error;
  EXPECT_TRUE(bzip2_compress(raw, &stored, &error)) << error;
  return stored;
}

// A 32-bit little-endian value, as a displacement stands in x86-64 code.
inline std::string le32(std::int64_t v) {
  std::string out;
  tools::put_u32(&out, static_cast<std::uint32_t>(v));
  return out;
}

inline std::string varints(std::initializer_list<std::uint64_t> values) {
  std::string out;
  for (std::uint64_t v : values) put_varint(&out, v);
  return out;
}

// A QRB patch put together by hand from raw streams, with a true source
// check, so that only the body is wrong when a test wants it so.
inline std::string craft_qrb(const std::string& source, const std::string& target, const std::string& control,
                      const std::string& runs, const std::string& delta, const std::string& extra) {
  PatchHeader h;
  h.source_size = static_cast<std::uint32_t>(source.size());
  h.source_sha256 = sha256_of(source);
  h.target_size = static_cast<std::uint32_t>(target.size());
  h.target_sha256 = sha256_of(target);
  std::string streams[4] = {zstd_of(control), zstd_of(runs), zstd_of(delta), zstd_of(extra)};
  h.control_bytes = static_cast<std::uint32_t>(streams[0].size());
  h.runs_bytes = static_cast<std::uint32_t>(streams[1].size());
  h.delta_bytes = static_cast<std::uint32_t>(streams[2].size());
  h.extra_bytes = static_cast<std::uint32_t>(streams[3].size());
  return encode_patch_header(h) + streams[0] + streams[1] + streams[2] + streams[3];
}

inline std::string craft_bsdiff40(std::int64_t new_size, const std::vector<std::int64_t>& triples,
                           const std::string& diff, const std::string& extra) {
  std::string control;
  for (std::int64_t v : triples) put_offset(&control, v);
  std::string c = bzip2_of(control), d = bzip2_of(diff), e = bzip2_of(extra);
  std::string out(bsdiff40_magic);
  put_offset(&out, static_cast<std::int64_t>(c.size()));
  put_offset(&out, static_cast<std::int64_t>(d.size()));
  put_offset(&out, new_size);
  return out + c + d + e;
}

}  // namespace qrb::support
