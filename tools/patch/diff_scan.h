#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The matching pass of the patch maker: it covers the new file with pieces,
// each an approximate copy from the old file (added to a difference) followed
// by bytes that are new. The pieces are found with the suffix arrays of the
// old file, in the manner of bsdiff.
namespace qrb::tools {

class MatchIndex;

// One piece of the new file: add_len bytes that are the old file's bytes at
// old_pos plus a difference, then extra_len bytes taken as they are.
struct Piece {
  std::uint64_t old_pos = 0;
  std::uint64_t add_len = 0;
  std::uint64_t extra_len = 0;
};

// The new file, read by position. The patch maker holds only a window of it
// per thread, so that its memory stays near five bytes per old byte.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Reads exactly n bytes at offset into out.
  virtual bool read(std::uint64_t offset, std::size_t n, unsigned char* out,
                    std::string* error) const = 0;
  // The whole file, where the source holds it in memory; else null.
  virtual const unsigned char* data() const { return nullptr; }
};

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool read(std::uint64_t offset, std::size_t n, unsigned char* out,
            std::string* error) const override;
  const unsigned char* data() const override { return reinterpret_cast<const unsigned char*>(bytes_.data()); }

 private:
  std::string_view bytes_;
};

class FileSource : public ByteSource {
 public:
  FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::uint64_t size() const override { return size_; }
  bool read(std::uint64_t offset, std::size_t n, unsigned char* out,
            std::string* error) const override;

 private:
  int fd_;
  std::uint64_t size_;
};

// Covers the new file with pieces, in order, scanning segments of it on up
// to `threads` threads. The segments are `segment_bytes` long, or, with 0,
// of a length that the new file's size alone sets; the pieces depend on
// the segments, never on the threads. Neighbouring pieces that continue
// one another are merged, and no piece is empty. *scanned (when given)
// counts the new file's bytes done, for a progress display.
bool match_pieces(const MatchIndex& index, std::string_view old, const ByteSource& new_file,
                  unsigned threads, std::uint64_t segment_bytes, std::vector<Piece>* pieces,
                  std::string* error, std::atomic<std::uint64_t>* scanned = nullptr);

// How choose_pieces covered the segments.
struct SegmentChoices {
  std::size_t segments = 0;
  std::size_t long_kept = 0;    // long matches, the full scan not run
  std::size_t long_chosen = 0;  // long matches, lighter than the full scan's
  std::size_t scanned = 0;      // the full scan's pieces
};

// Covers the new file with pieces, choosing segment by segment between two
// scans. The first looks matches up in a hash of the old file's blocks
// (block_index.h): cheap to build and to ask, it finds long matches
// anywhere. A segment where those leave few bytes changed keeps them; the
// others are scanned again with the index that `full_index` builds (the
// suffix arrays, only when some segment needs them), and each keeps the
// pieces whose streams weigh less. Every choice follows from the
// segment's bytes and the old file alone, never from the threads.
bool choose_pieces(std::string_view old, const ByteSource& new_file, unsigned threads,
                   std::uint64_t segment_bytes, const std::function<std::unique_ptr<MatchIndex>()>& full_index,
                   std::vector<Piece>* pieces, SegmentChoices* choices, std::string* error,
                   std::atomic<std::uint64_t>* scanned = nullptr);

}  // namespace qrb::tools
