#include "patch/diff_scan.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "host/host_files.h"
#include "patch/suffix_index.h"

namespace qrb::tools {
namespace {

// Segments are scanned side by side, a thread each, and the scans joined
// in order so that the pieces are, but for where a piece is cut at a
// join, those of one scan over the whole file. The scan is a state
// machine: two scans that stand at the same place with the same match in
// the same alignment go on alike. Each segment's scan starts an eighth of
// a segment before its own bytes and runs as far past them; where the
// earlier scan, on its way through that overlap, stands as the later one
// also stood, the later one's pieces are taken from there. Where the
// two never meet, the earlier scan is resumed from its last state into the
// later segment until it meets the later scan, or to that segment's end:
// that costs time on one thread, never the patch. A lookup sees the
// segment and a margin past it, so a match may run into the margin.
constexpr std::uint64_t segment_min_bytes = std::uint64_t{1} << 20;
constexpr std::uint64_t segment_max_bytes = std::uint64_t{8} << 20;
constexpr std::uint64_t margin_bytes = std::uint64_t{64} << 10;
constexpr std::uint64_t overlap_share = 8;

// The segments follow from the new file's size alone, never from the
// thread count or the machine. Sixteen segments keep eight threads busy to
// the end of the scan.
constexpr std::uint64_t segments_wanted = 16;

std::uint64_t segment_bytes_for(std::uint64_t size) {
  return std::clamp<std::uint64_t>(size / segments_wanted, segment_min_bytes, segment_max_bytes);
}

// All a scan carries from one step to the next, in positions of the whole
// new file (scan, last_scan) and of the old file (pos, last_pos; offset is
// last_pos less last_scan, as the scan aligns the two files).
struct ScanState {
  std::int64_t scan = 0, len = 0, pos = 0, last_scan = 0, last_pos = 0, offset = 0;
  bool operator==(const ScanState&) const = default;
};

// The pieces one scan found, and its states between them: pieces
// [0, counts[i]) cover the new file up to states[i].last_scan.
struct ScanResult {
  std::vector<Piece> pieces;
  std::vector<ScanState> states;
  std::vector<std::size_t> counts;
};

struct Segment {
  std::uint64_t begin = 0;  // offset in the new file of bytes[0]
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
  // A scan that begins at the segment's start, or, with `from`, goes on
  // from a state that another scan reached at or after the segment's start.
  SegmentScan(const SuffixIndex& index, std::string_view old, const Segment& seg,
              const ScanState* from = nullptr)
      : index_(index), old_(reinterpret_cast<const unsigned char*>(old.data())),
        old_size_(static_cast<std::int64_t>(old.size())), seg_(seg) {
    // A fresh scan aligns the segment with the old file's start.
    if (from == nullptr) return;
    auto begin = static_cast<std::int64_t>(seg.begin);
    scan_ = from->scan - begin, len_ = from->len, pos_ = from->pos;
    lastscan_ = from->last_scan - begin, lastpos_ = from->last_pos, lastoffset_ = from->offset + begin;
  }

  // Scans to the segment's end, recording the state it stands in before
  // each step; stops early, at the state for which `stop` says true.
  template <typename Stop>
  void run(ScanResult* out, Stop stop) {
    while (scan_ < seg_.length) {
      record(out);
      if (stop(out->states.back())) return;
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
  void run(ScanResult* out) {
    run(out, [](const ScanState&) { return false; });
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
    if (piece.add_len + piece.extra_len > 0) out->pieces.push_back(piece);
    lastscan_ = scan_ - lenb;
    lastpos_ = pos_ - lenb;
    lastoffset_ = pos_ - scan_;
  }

  void record(ScanResult* out) const {
    auto begin = static_cast<std::int64_t>(seg_.begin);
    out->states.push_back({scan_ + begin, len_, pos_, lastscan_ + begin, lastpos_, lastoffset_ - begin});
    out->counts.push_back(out->pieces.size());
  }

  const SuffixIndex& index_;
  const unsigned char* old_;
  std::int64_t old_size_;
  Segment seg_;
  std::int64_t scan_ = 0, pos_ = 0, lastscan_ = 0, lastpos_ = 0, lastoffset_ = 0, len_ = 0;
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
  HostStatus read = read_at(fd_, out, n, offset);
  return read.ok() || (*error = read.reason(), false);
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
    for (std::size_t k; (k = next_++) < count();) {
      std::uint64_t own_begin = k * segment_bytes_;
      std::uint64_t own_end = std::min(own_begin + segment_bytes_, size);
      Segment seg;
      seg.begin = scan_begin(k);
      std::uint64_t end = scan_end(k);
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

  // Joins the segments' scans in order into the pieces of one scan.
  bool collect(std::vector<Piece>* pieces, std::string* error) {
    if (!failure_.empty()) return *error = failure_, false;
    pieces->clear();
    if (found_.empty()) return true;
    // `truth` is the scan of the whole file so far, less the pieces already
    // handed on; it stands at a segment's end.
    ScanResult truth = std::move(found_[0]);
    for (std::size_t k = 1; k < found_.size(); ++k) {
      ScanResult& later = found_[k];
      std::size_t i = 0, j = 0;
      if (meeting(truth, later, &i, &j)) {
        truth = join(truth, i, later, j, pieces);
        continue;
      }
      // The earlier scan goes on from its last state over the later
      // segment, until it meets the later scan there.
      hand_on(truth, truth.counts.back(), pieces);
      ScanState from = truth.states.back();
      ScanResult resumed;
      bool met = false;
      if (!resume(k, from, later, &resumed, &j, &met, error)) return false;
      if (met) {
        truth = join(resumed, resumed.states.size() - 1, later, j, pieces);
      } else {
        // It went on to the later segment's end and stands there as the
        // later scan would have.
        truth = std::move(resumed);
      }
    }
    hand_on(truth, truth.pieces.size(), pieces);
    return true;
  }

 private:
  // Whether the later scan, in state l, goes on as the earlier one in
  // state e does: both stand at the same place with the same match, in
  // the same alignment. Their current pieces may have begun at different
  // places; the join starts the later one's where the earlier one's began.
  static bool goes_on(const ScanState& e, const ScanState& l) {
    return e.scan == l.scan && e.len == l.len && e.pos == l.pos && e.offset == l.offset;
  }

  // The first state of `earlier` from which `later` goes on: i and j.
  static bool meeting(const ScanResult& earlier, const ScanResult& later, std::size_t* i, std::size_t* j) {
    std::size_t l = 0;
    for (std::size_t e = 0; e < earlier.states.size(); ++e) {
      const ScanState& s = earlier.states[e];
      while (l < later.states.size() && later.states[l].scan < s.scan) ++l;
      for (std::size_t m = l; m < later.states.size() && later.states[m].scan == s.scan; ++m)
        if (goes_on(s, later.states[m])) return *i = e, *j = m, true;
    }
    return false;
  }

  // Hands on `earlier`'s pieces up to its state i, and makes `later`,
  // from its state j on, begin where those pieces end: its current piece
  // is made to begin where the earlier one's did, in the same alignment.
  static ScanResult join(const ScanResult& earlier, std::size_t i, ScanResult& later, std::size_t j,
                         std::vector<Piece>* pieces) {
    hand_on(earlier, earlier.counts[i], pieces);
    const ScanState& e = earlier.states[i];
    const ScanState& l = later.states[j];
    ScanResult tail = tail_of(later, j);
    if (l.last_scan > e.last_scan) {
      Piece bridge;
      bridge.old_pos = static_cast<std::uint64_t>(e.last_pos);
      bridge.add_len = static_cast<std::uint64_t>(l.last_scan - e.last_scan);
      append_piece(pieces, bridge);
    } else if (l.last_scan < e.last_scan) {
      drop_front(&tail, static_cast<std::uint64_t>(e.last_scan - l.last_scan));
      // The later scan's current piece now begins where the earlier one's
      // did; states of it that began pieces before there are gone.
      tail.states[0].last_scan = e.last_scan;
      tail.states[0].last_pos = e.last_pos;
      std::size_t stale = 1;
      while (stale < tail.states.size() && tail.states[stale].last_scan < e.last_scan) ++stale;
      tail.states.erase(tail.states.begin() + 1, tail.states.begin() + static_cast<std::ptrdiff_t>(stale));
      tail.counts.erase(tail.counts.begin() + 1, tail.counts.begin() + static_cast<std::ptrdiff_t>(stale));
    }
    return tail;
  }

  // Drops the first n bytes of the new file that `scan`'s pieces cover.
  static void drop_front(ScanResult* scan, std::uint64_t n) {
    std::size_t gone = 0;
    for (; n > 0 && gone < scan->pieces.size(); ++gone) {
      Piece& p = scan->pieces[gone];
      if (n < p.add_len + p.extra_len) {
        std::uint64_t from_add = std::min(n, p.add_len);
        p.old_pos += from_add;
        p.add_len -= from_add;
        p.extra_len -= n - from_add;
        break;
      }
      n -= p.add_len + p.extra_len;
    }
    scan->pieces.erase(scan->pieces.begin(), scan->pieces.begin() + static_cast<std::ptrdiff_t>(gone));
    for (std::size_t& c : scan->counts) c = c > gone ? c - gone : 0;
  }

  static void hand_on(const ScanResult& scan, std::size_t count, std::vector<Piece>* pieces) {
    for (std::size_t p = 0; p < count; ++p) append_piece(pieces, scan.pieces[p]);
  }

  // `scan` from its state j on.
  static ScanResult tail_of(ScanResult& scan, std::size_t j) {
    ScanResult tail;
    std::size_t first = scan.counts[j];
    tail.pieces.assign(scan.pieces.begin() + static_cast<std::ptrdiff_t>(first), scan.pieces.end());
    tail.states.assign(scan.states.begin() + static_cast<std::ptrdiff_t>(j), scan.states.end());
    for (std::size_t m = j; m < scan.counts.size(); ++m) tail.counts.push_back(scan.counts[m] - first);
    return tail;
  }

  // Goes on from `from` to the end of segment k's scan, stopping at the
  // first state that `later` (segment k's own scan) stood in: *met and *j.
  bool resume(std::size_t k, const ScanState& from, const ScanResult& later, ScanResult* out, std::size_t* j,
              bool* met, std::string* error) {
    const std::uint64_t size = new_file_.size();
    Segment seg;
    seg.begin = static_cast<std::uint64_t>(from.last_scan);
    std::uint64_t end = scan_end(k);
    seg.length = static_cast<std::int64_t>(end - seg.begin);
    seg.window = static_cast<std::int64_t>(std::min(end + margin_bytes, size) - seg.begin);
    std::vector<unsigned char> window(static_cast<std::size_t>(seg.window));
    if (!new_file_.read(seg.begin, window.size(), window.data(), error)) return false;
    seg.bytes = window.data();
    std::size_t l = 0;
    bool first = true;
    *met = false;
    SegmentScan(index_, old_, seg, &from).run(out, [&](const ScanState& s) {
      if (first) {  // where it starts, already compared
        first = false;
        return false;
      }
      while (l < later.states.size() && later.states[l].scan < s.scan) ++l;
      for (std::size_t m = l; m < later.states.size() && later.states[m].scan == s.scan; ++m)
        if (goes_on(s, later.states[m])) return *j = m, *met = true;
      return false;
    });
    return true;
  }

  std::uint64_t scan_begin(std::size_t k) const {
    std::uint64_t own_begin = k * segment_bytes_;
    return own_begin - std::min(own_begin, segment_bytes_ / overlap_share);
  }
  std::uint64_t scan_end(std::size_t k) const {
    return std::min((k + 1) * segment_bytes_ + segment_bytes_ / overlap_share, new_file_.size());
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
