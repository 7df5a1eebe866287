#include "patch/diff_scan.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "host/host_files.h"
#include "patch/suffix_index.h"

namespace qrb::tools {
namespace {

// Segments are scanned side by side, a thread each. Every join between two
// segments' scans costs a little of the patch, so segments are large: a
// file of a few megabytes is scanned in one piece or two, and the scan's
// window (the segment and a margin) is the memory a thread holds. A match
// may run past its segment into the margin.
//
// Each segment's scan starts an eighth of a segment before its own bytes
// and runs as far past them, and neighbouring scans are joined where both
// began a piece at the same places of the new and the old file: from there
// the later scan makes what the earlier one would have. Scans that never
// meet are joined where the later one began a piece on a match of its own,
// its neighbour's piece there cut short.
constexpr std::uint64_t segment_min_bytes = std::uint64_t{1} << 20;
constexpr std::uint64_t segment_max_bytes = std::uint64_t{8} << 20;
constexpr std::uint64_t margin_bytes = std::uint64_t{64} << 10;
constexpr std::uint64_t overlap_share = 8;

// The segments follow from the new file's size alone, never from the
// thread count or the machine: where the joins fall shapes the patch.
// Sixteen segments keep eight threads busy to the end of the scan.
constexpr std::uint64_t segments_wanted = 16;

std::uint64_t segment_bytes_for(std::uint64_t size) {
  return std::clamp<std::uint64_t>(size / segments_wanted, segment_min_bytes, segment_max_bytes);
}

// Where a scan stood when it began a piece: the piece's start in the new
// and the old file, and the match length it went on with (0 at the start
// of a scan, before any match).
struct ScanState {
  std::uint64_t new_pos = 0;
  std::uint64_t old_pos = 0;
  std::int64_t len = 0;
};

// The pieces one segment's scan found, each with the state it began in.
struct ScanResult {
  std::vector<Piece> pieces;
  std::vector<ScanState> states;
};

struct Segment {
  std::uint64_t begin = 0;  // offset in the new file where the scan starts
  std::int64_t length = 0;  // bytes the scan covers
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

  void run(ScanResult* out) {
    while (scan_ < seg_.length) {
      std::int64_t oldscore = 0;
      std::int64_t scsc = scan_ += len_;
      for (; scan_ < seg_.length; ++scan_) {
        len_ = find(scan_);
        for (; scsc < scan_ + len_; ++scsc)
          if (agrees(scsc, lastoffset_)) ++oldscore;
        if ((len_ == oldscore && len_ != 0) || len_ > oldscore + 8) break;
        if (agrees(scan_, lastoffset_)) --oldscore;
      }
      if (len_ != oldscore || scan_ >= seg_.length) close_piece(out);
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

  void close_piece(ScanResult* out) {
    scan_ = std::min(scan_, seg_.length);
    std::int64_t lenf = forward_length();
    std::int64_t lenb = backward_length();
    split_overlap(&lenf, &lenb);
    Piece piece;
    piece.old_pos = static_cast<std::uint64_t>(lastpos_);
    piece.add_len = static_cast<std::uint64_t>(lenf);
    piece.extra_len = static_cast<std::uint64_t>((scan_ - lenb) - (lastscan_ + lenf));
    if (piece.add_len + piece.extra_len > 0) {
      out->pieces.push_back(piece);
      out->states.push_back(state_);
    }
    lastscan_ = scan_ - lenb;
    lastpos_ = pos_ - lenb;
    lastoffset_ = pos_ - scan_;
    state_ = {seg_.begin + static_cast<std::uint64_t>(lastscan_), static_cast<std::uint64_t>(lastpos_), len_};
  }

  const SuffixIndex& index_;
  const unsigned char* old_;
  std::int64_t old_size_;
  Segment seg_;
  std::int64_t scan_ = 0, pos_ = 0, lastscan_ = 0, lastpos_ = 0, lastoffset_ = 0, len_ = 0;
  ScanState state_{seg_.begin, 0, 0};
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
               std::uint64_t segment_bytes, std::atomic<std::uint64_t>* scanned)
      : index_(index), old_(old), new_file_(new_file), scanned_(scanned),
        segment_bytes_(segment_bytes != 0 ? segment_bytes : segment_bytes_for(new_file.size())),
        found_(static_cast<std::size_t>((new_file.size() + segment_bytes_ - 1) / segment_bytes_)) {}

  std::size_t count() const { return found_.size(); }

  // Scans segments until none is left; stops all threads at a read failure.
  void work() {
    std::vector<unsigned char> window;
    const std::uint64_t size = new_file_.size();
    const std::uint64_t overlap = segment_bytes_ / overlap_share;
    for (std::size_t k; (k = next_++) < count();) {
      std::uint64_t own_begin = k * segment_bytes_;
      std::uint64_t own_end = std::min(own_begin + segment_bytes_, size);
      Segment seg;
      seg.begin = own_begin - std::min(own_begin, overlap);
      std::uint64_t end = std::min(own_end + overlap, size);
      seg.length = static_cast<std::int64_t>(end - seg.begin);
      seg.window = static_cast<std::int64_t>(std::min(end + margin_bytes, size) - seg.begin);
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
      if (scanned_ != nullptr) *scanned_ += own_end - own_begin;
    }
  }

  bool collect(std::vector<Piece>* pieces, std::string* error) const {
    if (!failure_.empty()) return *error = failure_, false;
    pieces->clear();
    // The pieces taken so far end at `joined`; the next segment's scan is
    // joined at or after it.
    std::uint64_t joined = 0;
    std::vector<Piece> taken;
    std::vector<ScanState> taken_states;
    for (std::size_t k = 0; k < found_.size(); ++k) {
      const ScanResult& next = found_[k];
      std::size_t from = 0;  // the first of next's pieces to keep
      if (k > 0) {
        from = join_point(taken_states, next.states, joined);
        cut_at(&taken, &taken_states, next.states[from].new_pos);
      }
      for (const Piece& piece : taken) append_piece(pieces, piece);
      taken.assign(next.pieces.begin() + static_cast<std::ptrdiff_t>(from), next.pieces.end());
      taken_states.assign(next.states.begin() + static_cast<std::ptrdiff_t>(from), next.states.end());
      joined = next.states[from].new_pos;
    }
    for (const Piece& piece : taken) append_piece(pieces, piece);
    return true;
  }

 private:
  // The first of `later`'s pieces to keep: the first that begins where the
  // earlier scan also began one, at the same place in the old file; else
  // the first that the later scan began on a match of its own, within the
  // earlier one's reach; else its first piece.
  static std::size_t join_point(const std::vector<ScanState>& earlier, const std::vector<ScanState>& later,
                                std::uint64_t joined) {
    std::size_t e = 0;
    std::size_t fallback = 0;
    for (std::size_t l = 0; l < later.size(); ++l) {
      if (later[l].new_pos <= joined) continue;
      while (e < earlier.size() && earlier[e].new_pos < later[l].new_pos) ++e;
      if (e == earlier.size()) break;
      if (earlier[e].new_pos == later[l].new_pos && earlier[e].old_pos == later[l].old_pos) return l;
      if (fallback == 0 && later[l].len != 0) fallback = l;
    }
    return fallback;
  }

  // Drops the pieces that begin at `at` or later, and cuts the one that
  // runs past it.
  static void cut_at(std::vector<Piece>* pieces, std::vector<ScanState>* states, std::uint64_t at) {
    while (!states->empty() && states->back().new_pos >= at) {
      states->pop_back();
      pieces->pop_back();
    }
    if (pieces->empty()) return;
    Piece& last = pieces->back();
    std::uint64_t keep = at - states->back().new_pos;
    if (keep <= last.add_len)
      last.add_len = keep, last.extra_len = 0;
    else
      last.extra_len = keep - last.add_len;
  }

 private:
  const SuffixIndex& index_;
  std::string_view old_;
  const ByteSource& new_file_;
  std::atomic<std::uint64_t>* scanned_;
  std::uint64_t segment_bytes_;
  std::vector<ScanResult> found_;
  std::atomic<std::size_t> next_{0};
  std::mutex failure_lock_;
  std::string failure_;
};

}  // namespace

bool match_pieces(const SuffixIndex& index, std::string_view old, const ByteSource& new_file,
                  unsigned threads, std::uint64_t segment_bytes, std::vector<Piece>* pieces,
                  std::string* error, std::atomic<std::uint64_t>* scanned) {
  threads = std::max(threads, 1u);
  SegmentQueue queue(index, old, new_file, segment_bytes, scanned);
  std::vector<std::thread> workers;
  std::size_t helpers = queue.count() == 0 ? 0 : std::min<std::size_t>(threads, queue.count()) - 1;
  for (std::size_t t = 0; t < helpers; ++t) workers.emplace_back([&queue] { queue.work(); });
  queue.work();
  for (std::thread& t : workers) t.join();
  return queue.collect(pieces, error);
}

}  // namespace qrb::tools
