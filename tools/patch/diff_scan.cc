#include "patch/diff_scan.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "codec/compressed_stream.h"
#include "codec/patch_format.h"
#include "host/host_files.h"
#include "patch/block_index.h"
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

// The per-segment choice between long matches and the full scan: the
// share of a segment's bytes that long matches may leave changed and
// still be kept unscanned, and the zstd level that weighs the two.
constexpr std::uint64_t changed_share = 64;
constexpr int cost_level = 3;

// The segments follow from the new file's size alone, never from the
// thread count or the machine. Sixteen segments keep eight threads busy to
// the end of the scan.
constexpr std::uint64_t segments_wanted = 16;

std::uint64_t segment_bytes_for(std::uint64_t size) {
  return std::clamp<std::uint64_t>(size / segments_wanted, segment_min_bytes, segment_max_bytes);
}

std::size_t segment_count(std::uint64_t size, std::uint64_t segment_bytes) {
  return static_cast<std::size_t>((size + segment_bytes - 1) / segment_bytes);
}

// The pieces that cover new-file bytes [begin, end).
struct ScannedRun {
  std::uint64_t begin = 0, end = 0;
  std::vector<Piece> pieces;
};

// The number of equal bytes just before a_end and b_end, going back at
// most n.
std::size_t match_length_back(const unsigned char* a_end, const unsigned char* b_end, std::size_t n) {
  std::size_t i = 0;
  while (i + 8 <= n) {
    std::uint64_t x, y;
    std::memcpy(&x, a_end - i - 8, 8);
    std::memcpy(&y, b_end - i - 8, 8);
    if (x != y) return i + static_cast<std::size_t>(__builtin_clzll(x ^ y) / 8);
    i += 8;
  }
  while (i < n && a_end[-1 - static_cast<std::ptrdiff_t>(i)] == b_end[-1 - static_cast<std::ptrdiff_t>(i)]) ++i;
  return i;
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
  // Where a join may look at the scan's states: its overlaps with the
  // scans before and after it, in positions of the whole new file. With
  // `thin`, states outside them are kept one in thin_share, and the last.
  bool thin = false;
  std::int64_t head_from = 0, head_to = 0, tail_from = 0, tail_to = 0;
};

// A join meets two scans only where both ran, in their overlap; outside it
// a state serves only a scan resumed across the segment, to stop early,
// which one state in sixteen still lets it do a few steps later. On files
// that differ widely a scan takes a step every few bytes, and its states
// were the largest part of the maker's memory after the suffix array.
constexpr std::size_t thin_share = 16;

// Where the forward extension of a piece stood when last worked out: the
// piece's start in the new file and the old one, how far it had come and
// its scores there. Scans resumed one after another across segments close
// the same piece, which may have begun far back, again and again; each
// goes on from where the one before stopped, to the same result.
struct ForwardScore {
  std::int64_t last_scan = -1, last_pos = -1, i = 0, s = 0, best = 0, lenf = 0;
};

// The bsdiff scan over one segment: look for the longest match at each
// position until one is clearly better than continuing with the current
// alignment, then close a piece that extends the previous match forward and
// the new one backward, splitting any overlap where it scores best.
class SegmentScan {
 public:
  // A scan that begins at the segment's start, or, with `from`, goes on
  // from a state that another scan reached at or after the segment's start.
  SegmentScan(const MatchIndex& index, std::string_view old, const Segment& seg,
              const ScanState* from = nullptr, ForwardScore* memo = nullptr)
      : index_(index), old_(reinterpret_cast<const unsigned char*>(old.data())),
        old_size_(static_cast<std::int64_t>(old.size())), seg_(seg), memo_(memo) {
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
        if (scsc < scan_ + len_) {
          oldscore += agreeing(scsc, scan_ + len_, lastoffset_);
          scsc = scan_ + len_;
        }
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

  // How many bytes of the new file in [from, to) equal the old file's
  // `offset` bytes on, counted a run of equal bytes at a time.
  std::int64_t agreeing(std::int64_t from, std::int64_t to, std::int64_t offset) const {
    to = std::min(to, old_size_ - offset);
    std::int64_t same = 0;
    for (std::int64_t at = from; at < to;) {
      auto n = static_cast<std::size_t>(to - at);
      auto run = static_cast<std::int64_t>(match_length(old_ + at + offset, n, seg_.bytes + at, n));
      same += run;
      at += run + 1;
    }
    return same;
  }

  // The scores below grow by one with every equal byte and fall with every
  // other, so within a run of equal bytes the best is at the run's end:
  // each run is taken whole, with the bsdiff scores of a byte at a time.
  std::int64_t forward_length() const {
    std::int64_t s = 0, best = 0, lenf = 0, i = 0;
    const std::int64_t limit = std::min(scan_ - lastscan_, old_size_ - lastpos_);
    const auto piece_begin = static_cast<std::int64_t>(seg_.begin) + lastscan_;
    if (memo_ != nullptr && memo_->last_scan == piece_begin && memo_->last_pos == lastpos_ && memo_->i <= limit)
      s = memo_->s, best = memo_->best, lenf = memo_->lenf, i = memo_->i;
    for (; i < limit;) {
      auto n = static_cast<std::size_t>(limit - i);
      auto run = static_cast<std::int64_t>(match_length(old_ + lastpos_ + i, n, seg_.bytes + lastscan_ + i, n));
      s += run;
      i += run;
      if (run > 0 && s * 2 - i > best * 2 - lenf) best = s, lenf = i;
      if (i < limit) ++i;  // a byte that differs
    }
    if (memo_ != nullptr) *memo_ = {piece_begin, lastpos_, i, s, best, lenf};
    return lenf;
  }

  std::int64_t backward_length() const {
    if (scan_ >= seg_.length) return 0;
    std::int64_t s = 0, best = 0, lenb = 0;
    const std::int64_t limit = std::min(scan_ - lastscan_, pos_);
    for (std::int64_t i = 0; i < limit;) {
      auto n = static_cast<std::size_t>(limit - i);
      auto run = static_cast<std::int64_t>(match_length_back(old_ + pos_ - i, seg_.bytes + scan_ - i, n));
      s += run;
      i += run;
      if (run > 0 && s * 2 - i > best * 2 - lenb) best = s, lenb = i;
      if (i < limit) ++i;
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

  void record(ScanResult* out) {
    auto begin = static_cast<std::int64_t>(seg_.begin);
    ScanState state{scan_ + begin, len_, pos_, lastscan_ + begin, lastpos_, lastoffset_ - begin};
    if (back_spare_) {
      out->states.back() = state;
      out->counts.back() = out->pieces.size();
    } else {
      out->states.push_back(state);
      out->counts.push_back(out->pieces.size());
    }
    bool joinable = (state.scan >= seg_.head_from && state.scan <= seg_.head_to) ||
                    (state.scan >= seg_.tail_from && state.scan <= seg_.tail_to);
    back_spare_ = seg_.thin && !joinable && recorded_++ % thin_share != 0;
  }

  const MatchIndex& index_;
  const unsigned char* old_;
  std::int64_t old_size_;
  Segment seg_;
  ForwardScore* memo_;
  bool back_spare_ = false;  // the last state kept may give way to the next
  std::size_t recorded_ = 0;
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
  // Scans the segments that `active` names (all when it is empty).
  SegmentQueue(const MatchIndex& index, std::string_view old, const ByteSource& new_file,
               std::uint64_t segment_bytes, std::atomic<std::uint64_t>* scanned,
               const std::vector<char>& active = {})
      : index_(index), old_(old), new_file_(new_file), scanned_(scanned),
        segment_bytes_(segment_bytes), found_(segment_count(new_file.size(), segment_bytes)),
        active_(active.empty() ? std::vector<char>(found_.size(), 1) : active) {}

  std::size_t count() const { return found_.size(); }

  // Scans segments until none is left; stops all threads at a read failure.
  void work() {
    std::vector<unsigned char> window;
    const std::uint64_t size = new_file_.size();
    for (std::size_t k; (k = next_++) < count();) {
      if (!active_[k]) continue;
      std::uint64_t own_begin = k * segment_bytes_;
      std::uint64_t own_end = std::min(own_begin + segment_bytes_, size);
      Segment seg;
      seg.begin = scan_begin(k);
      std::uint64_t end = scan_end(k);
      seg.length = static_cast<std::int64_t>(end - seg.begin);
      seg.thin = true;
      seg.head_from = static_cast<std::int64_t>(seg.begin);
      seg.head_to = k > 0 && active_[k - 1] ? static_cast<std::int64_t>(scan_end(k - 1)) : -1;
      seg.tail_from = k + 1 < count() && active_[k + 1] ? static_cast<std::int64_t>(scan_begin(k + 1)) : 0;
      seg.tail_to = k + 1 < count() && active_[k + 1] ? static_cast<std::int64_t>(end) : -1;
      seg.window = static_cast<std::int64_t>(std::min(end + margin_bytes, size) - seg.begin);
      std::string why;
      if (!view(seg.begin, static_cast<std::size_t>(seg.window), &window, &seg.bytes, &why)) {
        std::lock_guard<std::mutex> hold(failure_lock_);
        failure_ = why;
        next_ = count();
        return;
      }
      SegmentScan(index_, old_, seg).run(&found_[k]);
      if (scanned_ != nullptr) *scanned_ += own_end - own_begin;
    }
  }

  // Joins the scans of each run of neighbouring active segments in order
  // into the pieces of one scan over the run.
  bool collect(std::vector<ScannedRun>* runs, std::string* error) {
    if (!failure_.empty()) return *error = failure_, false;
    runs->clear();
    for (std::size_t k = 0; k < count(); ++k) {
      if (!active_[k] || (k > 0 && active_[k - 1])) continue;
      ScannedRun run;
      run.begin = k * segment_bytes_;
      std::size_t last = k;
      while (last + 1 < count() && active_[last + 1]) ++last;
      run.end = std::min((last + 1) * segment_bytes_, new_file_.size());
      if (!collect_run(k, last, &run.pieces, error)) return false;
      runs->push_back(std::move(run));
    }
    return true;
  }

 private:
  bool collect_run(std::size_t first, std::size_t last, std::vector<Piece>* pieces, std::string* error) {
    // `truth` is the scan of the run so far, less the pieces already
    // handed on; it stands at a segment's end.
    ScanResult truth = std::move(found_[first]);
    for (std::size_t k = first + 1; k <= last; ++k) {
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
    std::vector<unsigned char> window;
    if (!view(seg.begin, static_cast<std::size_t>(seg.window), &window, &seg.bytes, error)) return false;
    std::size_t l = 0;
    bool first = true;
    *met = false;
    SegmentScan(index_, old_, seg, &from, &resumed_score_).run(out, [&](const ScanState& s) {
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

  // The new file's bytes [offset, offset + n): in place where the source
  // holds them in memory, else read into *window. A scan resumed from a
  // piece that began far back reads from there, so in place it costs no
  // copy of what it passes over.
  bool view(std::uint64_t offset, std::size_t n, std::vector<unsigned char>* window, const unsigned char** bytes,
            std::string* error) const {
    if (const unsigned char* all = new_file_.data(); all != nullptr) {
      *bytes = all + offset;
      return true;
    }
    window->resize(n);
    *bytes = window->data();
    return new_file_.read(offset, n, window->data(), error);
  }

  // A segment's scan overlaps its neighbours in the same run; the first
  // of a run starts fresh at its own start, the last ends at its own end.
  std::uint64_t scan_begin(std::size_t k) const {
    std::uint64_t own_begin = k * segment_bytes_;
    if (k == 0 || !active_[k - 1]) return own_begin;
    return own_begin - std::min(own_begin, segment_bytes_ / overlap_share);
  }
  std::uint64_t scan_end(std::size_t k) const {
    std::uint64_t own_end = std::min((k + 1) * segment_bytes_, new_file_.size());
    if (k + 1 >= count() || !active_[k + 1]) return own_end;
    return std::min(own_end + segment_bytes_ / overlap_share, new_file_.size());
  }

 private:
  const MatchIndex& index_;
  std::string_view old_;
  const ByteSource& new_file_;
  std::atomic<std::uint64_t>* scanned_;
  std::uint64_t segment_bytes_;
  std::vector<ScanResult> found_;
  std::vector<char> active_;
  ForwardScore resumed_score_;  // of the scans resumed in collect, one at a time
  std::atomic<std::size_t> next_{0};
  std::mutex failure_lock_;
  std::string failure_;
};

}  // namespace

namespace {

// Runs fn(0) .. fn(count - 1) on up to `threads` threads.
template <typename Fn>
void parallel_for(std::size_t count, unsigned threads, Fn fn) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t k; (k = next++) < count;) fn(k);
  };
  std::vector<std::thread> workers;
  for (std::size_t t = 1; t < std::min<std::size_t>(std::max(threads, 1u), count); ++t) workers.emplace_back(work);
  work();
  for (std::thread& t : workers) t.join();
}

bool scan_runs(const MatchIndex& index, std::string_view old, const ByteSource& new_file, unsigned threads,
               std::uint64_t segment_bytes, const std::vector<char>& active, std::vector<ScannedRun>* runs,
               std::string* error, std::atomic<std::uint64_t>* scanned) {
  SegmentQueue queue(index, old, new_file, segment_bytes, scanned, active);
  parallel_for(queue.count(), threads, [&queue](std::size_t) { queue.work(); });
  return queue.collect(runs, error);
}

// The pieces of `run` cut to segments of segment_bytes: (*out)[k] covers
// the new file's bytes of segment k, for the segments the run covers.
void cut_to_segments(const ScannedRun& run, std::uint64_t segment_bytes, std::vector<std::vector<Piece>>* out) {
  std::uint64_t at = run.begin;
  for (const Piece& piece : run.pieces) {
    // The piece's add part, then its extra part, each cut at every
    // segment border it crosses.
    for (int part = 0; part < 2; ++part) {
      std::uint64_t left = part == 0 ? piece.add_len : piece.extra_len;
      std::uint64_t old_pos = piece.old_pos;
      while (left > 0) {
        std::size_t k = static_cast<std::size_t>(at / segment_bytes);
        std::uint64_t n = std::min(left, (k + 1) * segment_bytes - at);
        Piece cut;
        if (part == 0) {
          cut.old_pos = old_pos, cut.add_len = n;
          old_pos += n;
        } else {
          cut.extra_len = n;
        }
        std::vector<Piece>& into = (*out)[k];
        if (part == 1 && !into.empty() && into.back().extra_len == 0 && at > k * segment_bytes)
          into.back().extra_len = n;  // the extra of the add cut just before it
        else
          into.push_back(cut);
        at += n;
        left -= n;
      }
    }
  }
}

// What the new file's bytes `bytes` (from the start of `pieces`) cost
// stored with these pieces: their three streams, as the patch lays them
// out but without the predicted displacements, each compressed by a fast
// zstd. It weighs two ways of covering a segment against each other; the
// streams' real coding comes later, over the whole file.
bool stored_cost(std::string_view old, const std::vector<Piece>& pieces, const unsigned char* bytes,
                 std::uint64_t* cost, std::string* error) {
  std::string control, diff, extra;
  std::uint64_t previous_end = pieces.empty() ? 0 : pieces.front().old_pos;
  std::uint64_t zeros = 0;
  auto flush_zeros = [&] {
    if (zeros == 0) return;
    diff.push_back('\0');
    put_varint(&diff, zeros - 1);
    zeros = 0;
  };
  std::uint64_t at = 0;
  for (const Piece& piece : pieces) {
    put_varint(&control, piece.add_len);
    put_varint(&control, piece.extra_len);
    std::int64_t seek = piece.add_len == 0 ? 0
                                           : static_cast<std::int64_t>(piece.old_pos) -
                                                 static_cast<std::int64_t>(previous_end);
    put_varint(&control, zigzag(seek));
    if (piece.add_len != 0) previous_end = piece.old_pos + piece.add_len;
    for (std::uint64_t i = 0; i < piece.add_len; ++i) {
      auto d = static_cast<unsigned char>(bytes[at + i] - static_cast<unsigned char>(old[piece.old_pos + i]));
      if (d == 0) {
        ++zeros;
        continue;
      }
      flush_zeros();
      diff.push_back(static_cast<char>(d));
    }
    at += piece.add_len;
    extra.append(reinterpret_cast<const char*>(bytes + at), piece.extra_len);
    at += piece.extra_len;
  }
  flush_zeros();
  *cost = 0;
  for (const std::string* raw : {&control, &diff, &extra}) {
    std::string stored;
    if (!zstd_compress(*raw, cost_level, &stored, error)) return false;
    *cost += stored.size();
  }
  return true;
}

// How many of bytes[0, n) equal the old file's bytes from old_pos on.
std::uint64_t match_count(std::string_view old, std::uint64_t old_pos, const unsigned char* bytes, std::uint64_t n) {
  const auto* from = reinterpret_cast<const unsigned char*>(old.data()) + old_pos;
  std::uint64_t same = 0;
  for (std::uint64_t i = 0; i < n;) {
    std::size_t run = match_length(from + i, static_cast<std::size_t>(n - i), bytes + i, static_cast<std::size_t>(n - i));
    same += run;
    i += run + 1;
  }
  return same;
}

// The bytes of a segment that its pieces do not copy unchanged: extra
// bytes, and added bytes that differ from the old ones.
std::uint64_t changed_bytes(std::string_view old, const std::vector<Piece>& pieces, const unsigned char* bytes) {
  std::uint64_t changed = 0, at = 0;
  for (const Piece& piece : pieces) {
    changed += piece.add_len - match_count(old, piece.old_pos, bytes + at, piece.add_len);
    at += piece.add_len + piece.extra_len;
    changed += piece.extra_len;
  }
  return changed;
}

}  // namespace

bool match_pieces(const MatchIndex& index, std::string_view old, const ByteSource& new_file,
                  unsigned threads, std::uint64_t segment_bytes, std::vector<Piece>* pieces,
                  std::string* error, std::atomic<std::uint64_t>* scanned) {
  if (segment_bytes == 0) segment_bytes = segment_bytes_for(new_file.size());
  std::vector<ScannedRun> runs;
  if (!scan_runs(index, old, new_file, threads, segment_bytes, {}, &runs, error, scanned)) return false;
  pieces->clear();
  for (const ScannedRun& run : runs)
    for (const Piece& piece : run.pieces) append_piece(pieces, piece);
  return true;
}

bool choose_pieces(std::string_view old, const ByteSource& new_file, unsigned threads,
                   std::uint64_t segment_bytes, const std::function<std::unique_ptr<MatchIndex>()>& full_index,
                   std::vector<Piece>* pieces, SegmentChoices* choices, std::string* error,
                   std::atomic<std::uint64_t>* scanned) {
  if (segment_bytes == 0) segment_bytes = segment_bytes_for(new_file.size());
  const std::uint64_t size = new_file.size();
  const std::size_t count = segment_count(size, segment_bytes);
  *choices = SegmentChoices{};
  choices->segments = count;
  pieces->clear();
  if (count == 0) return true;
  auto own_length = [&](std::size_t k) { return std::min((k + 1) * segment_bytes, size) - k * segment_bytes; };

  // The long-match pass over every segment.
  std::vector<std::vector<Piece>> long_cut(count), scan_cut(count);
  {
    BlockIndex blocks(old, threads);
    std::vector<ScannedRun> runs;
    if (!scan_runs(blocks, old, new_file, threads, segment_bytes, {}, &runs, error, nullptr)) return false;
    for (const ScannedRun& run : runs) cut_to_segments(run, segment_bytes, &long_cut);
  }

  // A segment whose long matches leave at most a sixty-fourth of its bytes
  // changed keeps them: the full scan could save little of so little.
  std::vector<char> scan(count, 0);
  std::vector<std::string> failures(count);
  parallel_for(count, threads, [&](std::size_t k) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(own_length(k)));
    if (!new_file.read(k * segment_bytes, bytes.size(), bytes.data(), &failures[k])) return;
    scan[k] = changed_bytes(old, long_cut[k], bytes.data()) * changed_share > bytes.size();
    if (!scan[k] && scanned != nullptr) *scanned += bytes.size();
  });
  for (const std::string& why : failures)
    if (!why.empty()) return *error = why, false;

  // The full scan where the long matches leave more, and of the two the
  // one whose streams weigh less, segment by segment.
  std::vector<char> take_scan(count, 0);
  if (std::find(scan.begin(), scan.end(), 1) != scan.end()) {
    std::unique_ptr<MatchIndex> index = full_index();
    std::vector<ScannedRun> runs;
    if (!scan_runs(*index, old, new_file, threads, segment_bytes, scan, &runs, error, scanned)) return false;
    index.reset();
    for (const ScannedRun& run : runs) cut_to_segments(run, segment_bytes, &scan_cut);
    parallel_for(count, threads, [&](std::size_t k) {
      if (!scan[k]) return;
      std::vector<unsigned char> bytes(static_cast<std::size_t>(own_length(k)));
      std::uint64_t long_cost = 0, scan_cost = 0;
      if (!new_file.read(k * segment_bytes, bytes.size(), bytes.data(), &failures[k]) ||
          !stored_cost(old, long_cut[k], bytes.data(), &long_cost, &failures[k]) ||
          !stored_cost(old, scan_cut[k], bytes.data(), &scan_cost, &failures[k]))
        return;
      take_scan[k] = scan_cost <= long_cost;
    });
    for (const std::string& why : failures)
      if (!why.empty()) return *error = why, false;
  }
  for (std::size_t k = 0; k < count; ++k) {
    if (!scan[k])
      ++choices->long_kept;
    else if (take_scan[k])
      ++choices->scanned;
    else
      ++choices->long_chosen;
    for (const Piece& piece : take_scan[k] ? scan_cut[k] : long_cut[k]) append_piece(pieces, piece);
  }
  return true;
}

}  // namespace qrb::tools
