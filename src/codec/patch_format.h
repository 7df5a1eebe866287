#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "codec/sha256.h"

// A QRB patch file turns one exact module into another. Integers are
// little-endian.
//
//   offset width  field
//        0     8  magic            "QRBPATCH"
//        8     4  version          3 (2 and 1 are still read)
//       12     4  source_size      size of the module the patch applies to
//       16    32  source_sha256    SHA-256 of that module
//       48     4  target_size      size of the module it makes
//       52    32  target_sha256    SHA-256 of the result
//       84     4  control_bytes    stored size of the control stream
//       88     4  diff_bytes       stored size of the difference stream
//       92     4  extra_bytes      stored size of the extra stream
//       96     1  window_log       the streams' dictionary is 2^window_log bytes, 12 to 24
//       97     1  flags            bit 0: branch targets predicted (branch_targets.h)
//       98     1  codings          bits 0-1 control, 2-3 difference, 4-5 extra:
//                                  0 LZMA2, 1 zstd; bits 6-7 zero
//       99     1  zero
//      100        the three streams in this order, and nothing after them
//
// Each stream is stored in its own coding, or as nothing when it is empty:
// one raw LZMA2 stream (lc=1, lp=0, pb=0, the window's dictionary), or one
// zstd frame whose window is at most the window. zstd decodes many times
// faster, LZMA2 is often a little smaller; the maker takes zstd unless
// LZMA2 saves a fair part of the stream (patch_make.cc). The body is that of
// bsdiff: the target is a sequence of pieces, each made of add_len bytes
// that are source bytes plus a difference, then extra_len bytes taken from
// the extra stream.
//
// - control: per piece, three LEB128 numbers: add_len, extra_len and the
//   seek, zigzag-coded (0 -1 1 -2 .. as 0 1 2 3 ..), that moves the source
//   position from the end of the previous piece's add (0 at the start) to
//   where this piece's add begins. Every piece covers at least one byte.
// - difference: the bytes target - source (mod 256) of all adds in a row
//   (with flag bit 0, target - the source with its branch targets
//   predicted),
//   mostly zeros. Each run of zeros is written as one 0 byte and the run's
//   length less one in LEB128; other bytes stand for themselves. Runs may
//   go on from one piece into the next. The changed bytes stay beside the
//   runs between them, where the compressor sees the patterns they make
//   (a pointer every 8 bytes, a field in every record), and the zeros cost
//   the compressor's match search nothing.
// - extra: the extra bytes of all pieces in a row.
//
// Example, a 4-byte source "abcd" patched into "abXdY": one piece, add 4
// with seek 0 (control 04 01 00), difference 00 00 f5 00 (stream 00 01 f5
// 00 00), extra "Y".
//
// Version 2, made by earlier builds, is version 3 with every stream LZMA2
// and byte 98 zero; it is still applied.
//
// Version 1, made by earlier builds, had four zstd streams from offset 84:
// control, runs (pairs of LEB128 counts, zero bytes then nonzero bytes),
// delta (the nonzero bytes alone) and extra; it is still applied.
namespace qrb::tools {

constexpr std::string_view patch_magic = "QRBPATCH";
constexpr std::uint32_t patch_version = 3;
constexpr std::uint32_t patch_version_lzma = 2;
constexpr std::uint32_t patch_version_zstd = 1;
constexpr std::uint8_t patch_flag_branch_targets = 1;
constexpr std::size_t patch_header_size = 100;

// The coding of one stream of a version 3 patch.
enum class StreamCoding : std::uint8_t { lzma2 = 0, zstd = 1 };
// The streams of a version 2 and 3 patch, in the order of the codings byte.
enum PatchStream { control_stream = 0, difference_stream = 1, extra_stream = 2 };

struct PatchHeader {
  std::uint32_t version = patch_version_zstd;
  std::uint32_t source_size = 0;
  Sha256 source_sha256{};
  std::uint32_t target_size = 0;
  Sha256 target_sha256{};
  std::uint32_t control_bytes = 0;
  std::uint32_t runs_bytes = 0;   // version 2: the difference stream
  std::uint32_t delta_bytes = 0;  // version 1 only
  std::uint32_t extra_bytes = 0;
  std::uint32_t window = 0;       // version 2 only: the dictionary's bytes
  std::uint8_t flags = 0;         // version 2 and 3 only
  // Version 3 only; version 2's streams are all LZMA2.
  StreamCoding codings[3] = {StreamCoding::lzma2, StreamCoding::lzma2, StreamCoding::lzma2};
};

std::string encode_patch_header(const PatchHeader& header);
// Reads the header of a QRB patch file. False with *error set when the
// bytes are not one, are of a version this build does not know, or the
// stream sizes do not add up to the file's size.
bool decode_patch_header(std::string_view patch, PatchHeader* header, std::string* error);
bool is_qrb_patch(std::string_view patch);

// LEB128: 7 bits a byte, low bits first, the top bit set on all but the last.
void put_varint(std::string* out, std::uint64_t value);
std::uint64_t zigzag(std::int64_t value);
std::int64_t unzigzag(std::uint64_t value);

// Little-endian fields.
void put_u32(std::string* out, std::uint32_t value);
std::uint32_t get_u32(const char* at);
std::uint64_t get_u64(const char* at);

}  // namespace qrb::tools
