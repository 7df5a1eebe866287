#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The compressed streams inside patch files: LZMA2 or zstd in QRB patches,
// bzip2 in BSDIFF40 files. Readers decode in small steps into a fixed buffer, so that
// a damaged or hostile stream costs no more memory than a good one; the
// decoders bound every count they take from it.
namespace qrb::tools {

class StreamReader {
 public:
  virtual ~StreamReader() = default;
  // Reads exactly n decoded bytes; false when the stream ends first or is
  // damaged. After a false every later read is false as well.
  bool read(unsigned char* out, std::size_t n);
  bool read_byte(unsigned char* out) {
    // The difference stream is read a byte at a time; most bytes are
    // already decoded.
    if (used_ < buffer_.size()) {
      *out = static_cast<unsigned char>(buffer_[used_++]);
      return true;
    }
    return read(out, 1);
  }
  // True when the stream is complete (checksums included), every stored
  // byte has been used and no decoded byte is left over.
  bool at_end();

 protected:
  // Decodes the next bytes into buffer_; false at the end or on damage.
  virtual bool fill() = 0;
  virtual bool finished() const = 0;
  std::string buffer_;
  std::size_t used_ = 0;
  bool failed_ = false;
};

// The largest zstd window a patch may ask for (16 MiB); the patch maker
// stays below it.
constexpr int zstd_window_log_max = 24;

// A reader of one zstd frame whose window is at most 2^window_log_max
// bytes, or of the empty stream when `stored` is empty.
std::unique_ptr<StreamReader> zstd_reader(std::string_view stored, int window_log_max = zstd_window_log_max);
// A reader of one raw LZMA2 stream with a dictionary of `window` bytes
// (lc=1, lp=0, pb=0), or of the empty stream when `stored` is empty.
std::unique_ptr<StreamReader> lzma_reader(std::string_view stored, std::uint32_t window);
// A reader of one bzip2 stream.
std::unique_ptr<StreamReader> bzip2_reader(std::string_view stored);

// One zstd frame of `raw` (nothing for an empty one) at `level`, with the
// window and match tables held to sizes that keep the patch maker's memory
// below that of the suffix arrays it has freed by then, and the window at
// most 2^window_log bytes.
bool zstd_compress(std::string_view raw, int level, std::string* stored, std::string* error,
                   int window_log = 23);
// One raw LZMA2 stream of `raw` (nothing for an empty one) at `preset`,
// with the dictionary of `window` bytes that the reader is given.
bool lzma_compress(std::string_view raw, int preset, std::uint32_t window, std::string* stored,
                   std::string* error);
// The dictionary for streams of at most `largest` bytes: the next power of
// two, from 4 KiB to lzma_window_made. The encoder needs about eleven times
// its dictionary, so the maker stays at 8 MiB (under 100 MiB for a stream);
// readers take up to lzma_window_max, the same 16 MiB as a zstd window, so
// that a hostile header costs the applier no more than a good patch could.
std::uint32_t lzma_window_for(std::size_t largest);
constexpr std::uint32_t lzma_window_made = std::uint32_t{8} << 20;
constexpr std::uint32_t lzma_window_max = std::uint32_t{16} << 20;
// One bzip2 stream of `raw`, with 900k blocks.
bool bzip2_compress(std::string_view raw, std::string* stored, std::string* error);

}  // namespace qrb::tools
