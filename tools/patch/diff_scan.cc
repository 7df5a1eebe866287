#include "patch/diff_scan.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "host/host_files.h"
#include "patch/suffix_index.h"

namespace qrb::tools {
namespace {

// Segments are scanned independently. Each restart costs a piece or two, so
// a segment is large against that, and small against the memory that one
// window per thread takes; a small file is cut finer so that every thread
// gets a few segments. A match may run past its segment into the margin; a
// longer one is picked up again by the next segment.
constexpr std::uint64_t segment_min_bytes = std::uint64_t{64} << 10;
constexpr std::uint64_t segment_max_bytes = std::uint64_t{512} << 10;
constexpr std::uint64_t margin_bytes = std::uint64_t{64} << 10;

std::uint64_t segment_bytes_for(std::uint64_t size, unsigned threads) {
  return std::clamp<std::uint64_t>(size / (std::uint64_t{threads} * 4), segment_min_bytes, segment_max_bytes);
}

struct Segment {
  std::uint64_t begin = 0;  // offset of the segment in the new file
  std::int64_t length = 0;  // bytes of the segment
  std::int64_t window = 0;  // bytes readable from begin, margin included
  const unsigned char* bytes = nullptr;
};

// The bsdiff scan over one segment: look for the longest match at each
// position until one is clearly better than continuing with the current
// alignment, then close a piece that extends the previous match forward and
// the new one backward, splitting any overlap where it scores best.
class SegmentScan {
 public:
  SegmentScan(const SuffixIndex& index, std::string_view old, const Segment& seg)
      : index_(index), old_(reinterpret_cast<const unsigned char*>(old.data())),
        old_size_(static_cast<std::int64_t>(old.size())), seg_(seg) {}

  void run(std::vector<Piece>* out) {
    std::int64_t len = 0;
    while (scan_ < seg_.length) {
      std::int64_t oldscore = 0;
      std::int64_t scsc = scan_ += len;
      for (; scan_ < seg_.length; ++scan_) {
        len = find(scan_);
        for (; scsc < scan_ + len; ++scsc)
          if (agrees(scsc, lastoffset_)) ++oldscore;
        if ((len == oldscore && len != 0) || len > oldscore + 8) break;
        if (agrees(scan_, lastoffset_)) --oldscore;
      }
      if (len != oldscore || scan_ >= seg_.length) close_piece(out);
    }
  }

 private:
  std::int64_t find(std::int64_t at) {
    std::size_t found = 0;
    std::size_t len = index_.longest_match(seg_.bytes + at, static_cast<std::size_t>(seg_.window - at), &found);
    pos_ = static_cast<std::int64_t>(found);
    return static_cast<std::int64_t>(len);
  }

  bool agrees(std::int64_t at, std::int64_t offset) const {
    return at + offset < old_size_ && old_[at + offset] == seg_.bytes[at];
  }

  std::int64_t forward_length() const {
    std::int64_t s = 0, best = 0, lenf = 0;
    for (std::int64_t i = 0; lastscan_ + i < scan_ && lastpos_ + i < old_size_;) {
      if (old_[lastpos_ + i] == seg_.bytes[lastscan_ + i]) ++s;
      ++i;
      if (s * 2 - i > best * 2 - lenf) best = s, lenf = i;
    }
    return lenf;
  }

  std::int64_t backward_length() const {
    if (scan_ >= seg_.length) return 0;
    std::int64_t s = 0, best = 0, lenb = 0;
    for (std::int64_t i = 1; scan_ >= lastscan_ + i && pos_ >= i; ++i) {
      if (old_[pos_ - i] == seg_.bytes[scan_ - i]) ++s;
      if (s * 2 - i > best * 2 - lenb) best = s, lenb = i;
    }
    return lenb;
  }

  void split_overlap(std::int64_t* lenf, std::int64_t* lenb) const {
    if (lastscan_ + *lenf <= scan_ - *lenb) return;
    std::int64_t overlap = (lastscan_ + *lenf) - (scan_ - *lenb);
    std::int64_t s = 0, best = 0, lens = 0;
    for (std::int64_t i = 0; i < overlap; ++i) {
      if (seg_.bytes[lastscan_ + *lenf - overlap + i] == old_[lastpos_ + *lenf - overlap + i]) ++s;
      if (seg_.bytes[scan_ - *lenb + i] == old_[pos_ - *lenb + i]) --s;
      if (s > best) best = s, lens = i + 1;
    }
    *lenf += lens - overlap;
    *lenb -= lens;
  }

  void close_piece(std::vector<Piece>* out) {
    scan_ = std::min(scan_, seg_.length);
    std::int64_t lenf = forward_length();
    std::int64_t lenb = backward_length();
    split_overlap(&lenf, &lenb);
    Piece piece;
    piece.old_pos = static_cast<std::uint64_t>(lastpos_);
    piece.add_len = static_cast<std::uint64_t>(lenf);
    piece.extra_len = static_cast<std::uint64_t>((scan_ - lenb) - (lastscan_ + lenf));
    if (piece.add_len + piece.extra_len > 0) out->push_back(piece);
    lastscan_ = scan_ - lenb;
    lastpos_ = pos_ - lenb;
    lastoffset_ = pos_ - scan_;
  }

  const SuffixIndex& index_;
  const unsigned char* old_;
  std::int64_t old_size_;
  Segment seg_;
  std::int64_t scan_ = 0, pos_ = 0, lastscan_ = 0, lastpos_ = 0, lastoffset_ = 0;
};

// Appends `piece`, merging it into the last one when it continues it.
void append_piece(std::vector<Piece>* out, const Piece& piece) {
  if (!out->empty()) {
    Piece& last = out->back();
    if (last.extra_len == 0 && (piece.add_len == 0 || piece.old_pos == last.old_pos + last.add_len)) {
      last.add_len += piece.add_len;
      last.extra_len = piece.extra_len;
      return;
    }
    if (piece.add_len == 0) {
      last.extra_len += piece.extra_len;
      return;
    }
  }
  out->push_back(piece);
}

}  // namespace

bool MemorySource::read(std::uint64_t offset, std::size_t n, unsigned char* out,
                        std::string* error) const {
  if (offset > bytes_.size() || n > bytes_.size() - offset)
    return *error = "read past the end", false;
  std::memcpy(out, bytes_.data() + offset, n);
  return true;
}

bool FileSource::read(std::uint64_t offset, std::size_t n, unsigned char* out,
                      std::string* error) const {
  return read_at(fd_, out, n, offset, error);
}

namespace {

// The segments of the new file, handed out to the scanning threads in order
// of position; each keeps its pieces until all are joined in order.
class SegmentQueue {
 public:
  SegmentQueue(const SuffixIndex& index, std::string_view old, const ByteSource& new_file,
               unsigned threads, std::atomic<std::uint64_t>* scanned)
      : index_(index), old_(old), new_file_(new_file), scanned_(scanned),
        segment_bytes_(segment_bytes_for(new_file.size(), threads)),
        found_(static_cast<std::size_t>((new_file.size() + segment_bytes_ - 1) / segment_bytes_)) {}

  std::size_t count() const { return found_.size(); }

  // Scans segments until none is left; stops all threads at a read failure.
  void work() {
    std::vector<unsigned char> window;
    for (std::size_t k; (k = next_++) < count();) {
      Segment seg;
      seg.begin = k * segment_bytes_;
      std::uint64_t left = new_file_.size() - seg.begin;
      seg.length = static_cast<std::int64_t>(std::min(segment_bytes_, left));
      seg.window = static_cast<std::int64_t>(std::min(segment_bytes_ + margin_bytes, left));
      window.resize(static_cast<std::size_t>(seg.window));
      std::string why;
      if (!new_file_.read(seg.begin, window.size(), window.data(), &why)) {
        std::lock_guard<std::mutex> hold(failure_lock_);
        failure_ = why;
        next_ = count();
        return;
      }
      seg.bytes = window.data();
      SegmentScan(index_, old_, seg).run(&found_[k]);
      if (scanned_ != nullptr) *scanned_ += static_cast<std::uint64_t>(seg.length);
    }
  }

  bool collect(std::vector<Piece>* pieces, std::string* error) const {
    if (!failure_.empty()) return *error = failure_, false;
    pieces->clear();
    for (const std::vector<Piece>& part : found_)
      for (const Piece& piece : part) append_piece(pieces, piece);
    return true;
  }

 private:
  const SuffixIndex& index_;
  std::string_view old_;
  const ByteSource& new_file_;
  std::atomic<std::uint64_t>* scanned_;
  std::uint64_t segment_bytes_;
  std::vector<std::vector<Piece>> found_;
  std::atomic<std::size_t> next_{0};
  std::mutex failure_lock_;
  std::string failure_;
};

}  // namespace

bool match_pieces(const SuffixIndex& index, std::string_view old, const ByteSource& new_file,
                  unsigned threads, std::vector<Piece>* pieces, std::string* error,
                  std::atomic<std::uint64_t>* scanned) {
  threads = std::max(threads, 1u);
  SegmentQueue queue(index, old, new_file, threads, scanned);
  std::vector<std::thread> workers;
  std::size_t helpers = queue.count() == 0 ? 0 : std::min<std::size_t>(threads, queue.count()) - 1;
  for (std::size_t t = 0; t < helpers; ++t) workers.emplace_back([&queue] { queue.work(); });
  queue.work();
  for (std::thread& t : workers) t.join();
  return queue.collect(pieces, error);
}

}  // namespace qrb::tools
