/*
 * Decodes and produces the zstd, raw LZMA2 and bzip2 streams of patch files. Each reader wraps one
 * library behind fill(), which replaces buffer_ with up to 64 KiB of decoded bytes;
 * StreamReader::read() copies from there, advancing used_, and refills when it is spent. at_end()
 * relies on finished(), which wants both the library's end of stream and no stored byte left.
 * Readers keep only a pointer to the stored bytes, so these must outlive them. The compress
 * functions work on a whole buffer in one call.
 */
#include "codec/compressed_stream.h"

#include <bzlib.h>
#include <lzma.h>
// ZSTD_getCParams, to hold the tables below their defaults.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace qrb::tools {
namespace {

constexpr std::size_t decode_chunk = std::size_t{64} << 10;
// These caps are base-2 logarithms, so 23 is a window of 8 MiB. zstd_compress() takes the smaller
// of a cap and the level's default, so a high level cannot enlarge the tables beyond them.
constexpr int window_log_cap = 23;
constexpr int chain_log_cap = 22;
constexpr int hash_log_cap = 21;

class ZstdReader : public StreamReader {
 public:
  ZstdReader(std::string_view stored, int window_log_max) : input_{stored.data(), stored.size(), 0} {
    // No stored bytes means an empty stream: no decoder is made, fill() returns false at once and
    // finished() holds, as pos and size are both 0.
    done_ = stored.empty();
    if (!done_) {
      stream_ = ZSTD_createDStream();
      // The decoder refuses a frame that declares a larger window instead of allocating it. The
      // caller can lower the limit below zstd_window_log_max but not raise it.
      failed_ = stream_ == nullptr ||
                ZSTD_isError(ZSTD_DCtx_setParameter(stream_, ZSTD_d_windowLogMax,
                                                                std::min(window_log_max, zstd_window_log_max)));
    }
  }
  ~ZstdReader() override { ZSTD_freeDStream(stream_); }

 protected:
  bool fill() override {
    if (done_) return false;
    buffer_.resize(decode_chunk);
    ZSTD_outBuffer out{buffer_.data(), buffer_.size(), 0};
    // A call may take in input without giving output, so this repeats until at least one byte is
    // decoded.
    while (out.pos == 0) {
      std::size_t before = input_.pos;
      std::size_t ret = ZSTD_decompressStream(stream_, &out, &input_);
      if (ZSTD_isError(ret)) return false;
      // Zero means that the frame is complete and flushed. Bytes decoded by this same call are
      // still handed out, and the next fill() returns false.
      if (ret == 0) {
        done_ = true;
        break;
      }
      // No output, no input taken and none left: the frame was cut short, and looping on would not
      // help.
      if (out.pos == 0 && input_.pos == before && input_.pos == input_.size) return false;
    }
    buffer_.resize(out.pos);
    return out.pos > 0;
  }
  bool finished() const override { return done_ && input_.pos == input_.size; }

 private:
  ZSTD_DStream* stream_ = nullptr;
  ZSTD_inBuffer input_;
  bool done_ = false;
};

// The LZMA2 settings of a QRB patch: the difference stream's bytes depend
// little on their neighbours' low bits, which lc=1 and pb=0 suit best.
lzma_options_lzma lzma_settings(int preset, std::uint32_t window) {
  lzma_options_lzma options;
  // The preset fills in the whole structure, so it has to come before the fields that are set by
  // hand.
  lzma_lzma_preset(&options, static_cast<std::uint32_t>(preset));
  options.dict_size = window;
  options.lc = 1;
  options.lp = 0;
  options.pb = 0;
  return options;
}

class LzmaReader : public StreamReader {
 public:
  // The preset steers only the encoder's search. The window matters: a raw LZMA2 stream does not
  // record its dictionary size, so it must be at least the one used to compress.
  LzmaReader(std::string_view stored, std::uint32_t window) : options_(lzma_settings(6, window)) {
    done_ = stored.empty();
    if (done_) return;
    lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options_}, {LZMA_VLI_UNKNOWN, nullptr}};
    // The window is tested first, so that an oversized one fails before liblzma allocates a
    // dictionary for it.
    failed_ = window > lzma_window_max || lzma_raw_decoder(&stream_, filters) != LZMA_OK;
    open_ = !failed_;
    stream_.next_in = reinterpret_cast<const std::uint8_t*>(stored.data());
    stream_.avail_in = stored.size();
  }
  ~LzmaReader() override {
    if (open_) lzma_end(&stream_);
  }

 protected:
  bool fill() override {
    if (done_ || !open_) return false;
    buffer_.resize(decode_chunk);
    stream_.next_out = reinterpret_cast<std::uint8_t*>(buffer_.data());
    stream_.avail_out = buffer_.size();
    while (stream_.avail_out == buffer_.size()) {
      std::size_t in_before = stream_.avail_in;
      lzma_ret ret = lzma_code(&stream_, LZMA_RUN);
      if (ret == LZMA_STREAM_END) {
        done_ = true;
        break;
      }
      if (ret != LZMA_OK) return false;
      // A call that began without input and gave no output shows a truncated stream. Testing
      // in_before, not just avail_in, gives the decoder one more call to hand out what it still
      // holds.
      if (stream_.avail_in == 0 && in_before == 0 && stream_.avail_out == buffer_.size()) return false;
    }
    buffer_.resize(buffer_.size() - stream_.avail_out);
    return !buffer_.empty();
  }
  bool finished() const override { return done_ && stream_.avail_in == 0; }

 private:
  lzma_options_lzma options_;
  lzma_stream stream_ = LZMA_STREAM_INIT;
  // Set only when initialisation succeeded, so that the destructor ends no decoder that was not
  // started.
  bool open_ = false;
  bool done_ = false;
};

class Bzip2Reader : public StreamReader {
 public:
  explicit Bzip2Reader(std::string_view stored) {
    // Zeroed allocator pointers make libbzip2 use malloc and free.
    std::memset(&stream_, 0, sizeof stream_);
    // bz_stream counts its input in an unsigned int, so a longer view is refused here. Empty input
    // is not an empty stream for this reader: fill() finds no data and fails.
    failed_ = stored.size() > UINT_MAX || BZ2_bzDecompressInit(&stream_, 0, 0) != BZ_OK;
    open_ = !failed_;
    stream_.next_in = const_cast<char*>(stored.data());
    stream_.avail_in = static_cast<unsigned>(std::min<std::size_t>(stored.size(), UINT_MAX));
  }
  ~Bzip2Reader() override {
    if (open_) BZ2_bzDecompressEnd(&stream_);
  }

 protected:
  bool fill() override {
    if (done_) return false;
    buffer_.resize(decode_chunk);
    stream_.next_out = buffer_.data();
    stream_.avail_out = static_cast<unsigned>(buffer_.size());
    while (stream_.avail_out == buffer_.size()) {
      unsigned in_before = stream_.avail_in;
      int ret = BZ2_bzDecompress(&stream_);
      if (ret == BZ_STREAM_END) {
        done_ = true;
        break;
      }
      if (ret != BZ_OK) return false;
      if (stream_.avail_in == 0 && in_before == 0 && stream_.avail_out == buffer_.size()) return false;
    }
    buffer_.resize(buffer_.size() - stream_.avail_out);
    return !buffer_.empty();
  }
  bool finished() const override { return done_ && stream_.avail_in == 0; }

 private:
  bz_stream stream_;
  bool open_ = false;
  bool done_ = false;
};

}  // namespace

// A request may span several refills: with 10 bytes left in the buffer and n at 25, it copies 10,
// refills, then copies 15.
bool StreamReader::read(unsigned char* out, std::size_t n) {
  while (n > 0 && !failed_) {
    if (used_ == buffer_.size()) {
      used_ = 0;
      buffer_.clear();
      if (!fill()) {
        failed_ = true;
        break;
      }
      continue;
    }
    std::size_t take = std::min(n, buffer_.size() - used_);
    std::memcpy(out, buffer_.data() + used_, take);
    used_ += take;
    out += take;
    n -= take;
  }
  return !failed_;
}

bool StreamReader::at_end() {
  if (failed_ || used_ != buffer_.size()) return false;
  // A stream whose last bytes have been read may still owe its checksum.
  buffer_.clear();
  used_ = 0;
  // This refill lets the library consume a trailing checksum and report its end; decoded bytes
  // coming out of it mean that the stream is longer than the caller read.
  if (fill() && !buffer_.empty()) return false;
  return finished();
}

std::unique_ptr<StreamReader> zstd_reader(std::string_view stored, int window_log_max) {
  return std::make_unique<ZstdReader>(stored, window_log_max);
}

std::unique_ptr<StreamReader> lzma_reader(std::string_view stored, std::uint32_t window) {
  return std::make_unique<LzmaReader>(stored, window);
}

// Examples: 4096 gives 4096, 5000 gives 8192, and anything above 8 MiB gives 8 MiB.
std::uint32_t lzma_window_for(std::size_t largest) {
  std::uint32_t window = 4096;
  while (window < largest && window < lzma_window_made) window <<= 1;
  return window;
}

bool lzma_compress(std::string_view raw, int preset, std::uint32_t window, std::string* stored,
                   std::string* error) {
  stored->clear();
  if (raw.empty()) return true;
  lzma_options_lzma options = lzma_settings(preset, window);
  lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  // Leaves room for data that does not compress: 16000 bytes get 16000 + 1000 + 1024 = 18024.
  // Should the output still not fit, the encoder returns an error.
  stored->resize(raw.size() + raw.size() / 16 + 1024);
  std::size_t n = 0;
  lzma_ret ret = lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const std::uint8_t*>(raw.data()),
                                        raw.size(), reinterpret_cast<std::uint8_t*>(stored->data()), &n,
                                        stored->size());
  if (ret != LZMA_OK) return *error = "compression failed (LZMA2)", false;
  stored->resize(n);
  return true;
}

std::unique_ptr<StreamReader> bzip2_reader(std::string_view stored) {
  return std::make_unique<Bzip2Reader>(stored);
}

bool zstd_compress(std::string_view raw, int level, std::string* stored, std::string* error, int window_log) {
  stored->clear();
  if (raw.empty()) return true;
  // The level's defaults for an input of this size, from which the limits below are taken.
  ZSTD_compressionParameters cp = ZSTD_getCParams(level, raw.size(), 0);
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  if (cctx == nullptr) return *error = "out of memory", false;
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
  // The smallest of the three wins: a default of 27 with window_log at 24 still gives 23.
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog,
                         std::min({static_cast<int>(cp.windowLog), window_log_cap, window_log}));
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_chainLog, std::min(static_cast<int>(cp.chainLog), chain_log_cap));
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_hashLog, std::min(static_cast<int>(cp.hashLog), hash_log_cap));
  // The patch's SHA-256 of the result covers every stream, so a frame
  // checksum would only add bytes; the decoders never trust a frame's
  // content size, so it is left out as well.
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 0);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
  // With this much room a single ZSTD_compress2() call cannot run out of output space.
  stored->resize(ZSTD_compressBound(raw.size()));
  std::size_t n = ZSTD_compress2(cctx, stored->data(), stored->size(), raw.data(), raw.size());
  ZSTD_freeCCtx(cctx);
  if (ZSTD_isError(n)) return *error = std::string("compression failed: ") + ZSTD_getErrorName(n), false;
  stored->resize(n);
  return true;
}

bool bzip2_compress(std::string_view raw, std::string* stored, std::string* error) {
  // Half the range leaves room for the extra 1% and 600 bytes below, so the sum still fits an
  // unsigned int.
  if (raw.size() > UINT_MAX / 2) return *error = "too large for a BSDIFF40 stream", false;
  unsigned int size = static_cast<unsigned>(raw.size() + raw.size() / 100 + 600);
  stored->resize(size);
  // size goes in as the capacity of the buffer and comes back as the length written.
  int ret = BZ2_bzBuffToBuffCompress(stored->data(), &size, const_cast<char*>(raw.data()),
                                     static_cast<unsigned>(raw.size()), 9, 0, 0);
  if (ret != BZ_OK) return *error = "bzip2 compression failed", false;
  stored->resize(size);
  return true;
}

}  // namespace qrb::tools
