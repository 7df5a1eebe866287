#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Making a patch from an old and a new file: suffix arrays of the old file
// (libdivsufsort), the bsdiff matching scan over the new one, then the
// streams of a QRB patch (patch_format.h) or of a BSDIFF40 file.
namespace qrb::tools {

class ByteSource;
struct SegmentChoices;

enum class PatchKind { qrb, bsdiff40 };

// What the maker is doing, for a progress display on another thread.
struct MakeProgress {
  enum Stage { reading, indexing, matching, compressing, done };
  std::atomic<int> stage{reading};
  std::atomic<std::uint64_t> scanned{0};  // bytes of the new file matched
};

struct MakeOptions {
  PatchKind kind = PatchKind::qrb;
  unsigned threads = 0;  // 0: as many as the host has, at most 8
  int level = 9;         // LZMA2 preset of the QRB streams
  // The coding of every QRB stream: by default each stream's own choice
  // (patch_make.cc), else the one given.
  enum class Coding { chosen, lzma2, zstd } coding = Coding::chosen;
  MakeProgress* progress = nullptr;
  // The length of the new file's segments that the scan joins; 0: set by
  // the new file's size. Tests set it to get many joins from small files.
  std::uint64_t segment_bytes = 0;
  // The suffix arrays the old file is indexed in; 0: chosen by the files
  // (patch_make.cc). Tests set it to get parts from small files.
  std::size_t index_parts = 0;
  // The old file's size from which the new file is first matched against
  // a hash of the old file's blocks and the suffix arrays are built only
  // for the segments where that leaves much changed (diff_scan.h,
  // choose_pieces). Tests lower it to get the choice from small files.
  std::uint64_t long_matches_from = std::uint64_t{64} << 20;
  // Where given, how the segments were covered.
  SegmentChoices* choices = nullptr;
};

// Makes in *patch the patch that turns `old` into `new_file`. Peak memory is
// about five bytes per byte of the old file, plus a window of the new file
// per thread.
bool make_patch(std::string_view old, const ByteSource& new_file, const MakeOptions& options,
                std::string* patch, std::string* error);

}  // namespace qrb::tools
