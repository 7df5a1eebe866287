/*
 * Turns a source module and a patch into the result, in memory, for both patch formats. The entry
 * points wrap their destination in a Result, and apply_to picks the format by its magic; either
 * path checks the header, asks the Result for a buffer, fills it piece by piece from the
 * decompressed streams and calls finish. A streamed result first reaches its sink in finish, so a
 * damaged piece is found before anything is handed on, while a QRB digest mismatch shows only
 * afterwards. Failures travel back as a PatchOutcome, on which apply_to clears the Result.
 */
#include "codec/patch_apply.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/branch_targets.h"
#include "codec/bsdiff40.h"
#include "codec/compressed_stream.h"
#include "codec/patch_format.h"

namespace qrb::tools {
namespace {

// BSDIFF40 seeks are 63-bit; no real source is near this size, and keeping
// the source position inside it rules out overflow.
constexpr std::int64_t bsdiff_position_bound = std::int64_t{1} << 48;

PatchOutcome fault(PatchFault kind, std::string detail) { return {kind, std::move(detail)}; }
// Adds the prefix as well as the kind, so callers pass only the clause that follows "damaged: ".
PatchOutcome damaged(std::string detail) { return fault(PatchFault::damaged, "damaged: " + detail); }

// The value is stored before the callback runs, so the callback sees the new stage. Both progress
// and its callback may be absent.
void set_stage(ApplyProgress* progress, ApplyProgress::Stage stage) {
  if (progress == nullptr) return;
  progress->stage = stage;
  if (progress->changed) progress->changed();
}
void set_made(ApplyProgress* progress, std::uint64_t made) {
  if (progress == nullptr) return;
  // Relaxed order is enough for a bare count: it publishes no other data, so a display thread must
  // not take it as leave to read the result's bytes.
  progress->made.store(made, std::memory_order_relaxed);
  if (progress->changed) progress->changed();
}

// Decodes one LEB128 number; false when the stream ends inside it or the value needs more than 64
// bits. Bytes AC 02 give 0x2C + (2 << 7) = 300.
bool read_varint(StreamReader* in, std::uint64_t* value) {
  *value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    unsigned char byte;
    if (!in->read_byte(&byte)) return false;
    // Nine bytes have filled 63 bits, so the tenth may add just the top one. This also refuses a
    // tenth byte that has its continuation bit set.
    if (shift == 63 && byte > 1) return false;
    *value |= std::uint64_t{byte & 0x7Fu} << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

// Adds `n` stored difference bytes to the source bytes already in `out`.
void add_source(unsigned char* out, const unsigned char* source, std::size_t n) {
  // The sum wraps mod 256, which is how a difference can lower a byte: 'c' (0x63) plus 0xF5 is
  // 0x158, stored as 0x58, 'X'.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(out[i] + source[i]);
}

// The body of a QRB patch: pieces from the control stream, their adds from
// the difference stream (versions 2 and 3) or the runs and delta streams
// (version 1), their extra bytes from the extra stream.
class QrbBody {
 public:
  // The header must have come from decode_patch_header for this same patch: the offsets below rely
  // on its check that the stream sizes add up to the body.
  QrbBody(std::string_view patch, const PatchHeader& h)
      : zero_runs_(h.version != patch_version_zstd), predicted_((h.flags & patch_flag_branch_targets) != 0) {
    std::size_t at = patch_header_size;
    if (zero_runs_) {
      // The zstd reader takes the window as a log, recovered here from the header's power of two:
      // 65536 gives 16.
      int window_log = 12;
      while ((std::uint32_t{1} << window_log) < h.window) ++window_log;
      std::unique_ptr<StreamReader>* readers[3] = {&control_, &runs_, &extra_};
      std::uint32_t sizes[3] = {h.control_bytes, h.runs_bytes, h.extra_bytes};
      for (int i = 0; i < 3; ++i) {
        std::string_view stored = patch.substr(at, sizes[i]);
        *readers[i] = h.codings[i] == StreamCoding::zstd ? zstd_reader(stored, window_log)
                                                         : lzma_reader(stored, h.window);
        at += sizes[i];
      }
      // There is no delta stream in these versions; an empty reader stands in so that apply can
      // ask all four for their end.
      delta_ = lzma_reader({}, h.window);
      return;
    }
    for (auto [reader, size] : {std::pair{&control_, h.control_bytes}, {&runs_, h.runs_bytes},
                                {&delta_, h.delta_bytes}, {&extra_, h.extra_bytes}}) {
      *reader = zstd_reader(patch.substr(at, size));
      at += size;
    }
  }

  // Rebuilds the target front to back. At the top of each round newpos <= size and oldpos <=
  // source.size() hold, so the unsigned subtractions in the checks cannot wrap. On a fault the
  // target is left partly written.
  PatchOutcome apply(std::string_view source, unsigned char* target, std::uint64_t size,
                     ApplyProgress* progress) {
    const auto* old = reinterpret_cast<const unsigned char*>(source.data());
    std::uint64_t newpos = 0, oldpos = 0;
    while (newpos < size) {
      std::uint64_t add, extra, seek;
      if (!read_varint(control_.get(), &add) || !read_varint(control_.get(), &extra) ||
          !read_varint(control_.get(), &seek))
        return damaged("its control stream ends early");
      std::int64_t step = unzigzag(seek);
      // An empty piece would not move newpos, so it is refused to keep the loop advancing. Each
      // length is compared with the room left rather than with a sum, which huge values could
      // wrap.
      if (add + extra == 0 || add > size - newpos || extra > size - newpos - add)
        return damaged("a piece runs past the end of the result");
      // -(step + 1) is one less than the distance back and, unlike -step, exists for the lowest
      // int64 too. With oldpos 5, step -5 tests 4 >= 5 and lands on 0; step -6 tests 5 >= 5 and is
      // refused.
      if ((step < 0 && static_cast<std::uint64_t>(-(step + 1)) >= oldpos) ||
          (step > 0 && static_cast<std::uint64_t>(step) > source.size() - oldpos))
        return damaged("a piece seeks outside the module");
      oldpos = static_cast<std::uint64_t>(static_cast<std::int64_t>(oldpos) + step);
      if (add > source.size() - oldpos) return damaged("a piece reads past the end of the module");
      if (predicted_) {
        // The list grows with the patch's own piece count, so its limit is tested before each
        // push.
        if (adds_.size() >= branch_target_pieces_max(size)) return damaged("it has too many pieces");
        adds_.push_back({oldpos, newpos, add});
      }
      if (!add_piece(old + oldpos, target + newpos, add)) return damaged("its difference streams end early");
      oldpos += add;
      newpos += add;
      if (!extra_->read(target + newpos, extra)) return damaged("its extra stream ends early");
      newpos += extra;
      set_made(progress, newpos);
    }
    // Leftover counts or bytes mean that the streams describe something other than this target.
    // For a target of 0 bytes the loop does not run, and this is the whole check of the body.
    if (zeros_ != 0 || changed_ != 0 || !control_->at_end() || !runs_->at_end() ||
        !delta_->at_end() || !extra_->at_end())
      return damaged("its streams do not end with the result");
    // The differences were added to the old bytes; where a branch target
    // was predicted, they belong to the prediction instead.
    if (predicted_) {
      // The predictor takes the complete list of adds, so the correction waits for the last piece.
      // With old byte 0x10, prediction 0x14 and difference 0, the target holds 0x10 and becomes
      // 0x10 + 0x14 - 0x10 = 0x14.
      BranchTargets targets(source, adds_);
      for (const MappedAdd& a : adds_)
        targets.for_each_prediction(a.old_pos, a.new_pos, a.len, [&](std::uint64_t k, unsigned char b) {
          target[a.new_pos + k] = static_cast<unsigned char>(target[a.new_pos + k] + b - old[a.old_pos + k]);
        });
    }
    return {};
  }

 private:
  // False when a stream runs out before n bytes are made. Both forms keep an unfinished run in the
  // members, since it may go on into the next piece's add.
  bool add_piece(const unsigned char* old, unsigned char* out, std::uint64_t n) {
    return zero_runs_ ? add_from_zero_runs(old, out, n) : add_from_runs(old, out, n);
  }

  // Versions 2 and 3: changed bytes in the stream, each run of zeros as a 0 and
  // its length less one.
  bool add_from_zero_runs(const unsigned char* old, unsigned char* out, std::uint64_t n) {
    while (n > 0) {
      if (zeros_ == 0) {
        unsigned char d;
        if (!runs_->read_byte(&d)) return false;
        if (d != 0) {
          *out++ = static_cast<unsigned char>(*old++ + d);
          --n;
          continue;
        }
        // The stored count is one less than the run's length, so the top value is refused before
        // the increment could wrap it to 0.
        if (!read_varint(runs_.get(), &zeros_) || zeros_ == UINT64_MAX) return false;
        ++zeros_;
      }
      // A run longer than this add is used in part: 10 zeros against n = 4 copy 4 source bytes and
      // leave 6 for the next call.
      std::uint64_t take = std::min(n, zeros_);
      std::memcpy(out, old, take);
      zeros_ -= take;
      old += take;
      out += take;
      n -= take;
    }
    return true;
  }

  // Version 1: counts come in pairs, zeros first and then changed bytes, whose values are in
  // delta_. A new pair is read only when both counts are spent.
  bool add_from_runs(const unsigned char* old, unsigned char* out, std::uint64_t n) {
    while (n > 0) {
      if (zeros_ == 0 && changed_ == 0) {
        if (!read_varint(runs_.get(), &zeros_) || !read_varint(runs_.get(), &changed_)) return false;
        // A pair of two zeros makes no bytes, and a long row of them would keep the loop turning
        // for nothing.
        if (zeros_ == 0 && changed_ == 0) return false;
      }
      std::uint64_t take = std::min(n, zeros_ != 0 ? zeros_ : changed_);
      if (zeros_ != 0) {
        std::memcpy(out, old, take);
        zeros_ -= take;
      } else {
        // The differences are read into their final place and the source is added over them, which
        // saves a scratch buffer.
        if (!delta_->read(out, take)) return false;
        add_source(out, old, take);
        changed_ -= take;
      }
      old += take;
      out += take;
      n -= take;
    }
    return true;
  }

  bool zero_runs_;
  bool predicted_;
  // Filled only when branch targets were predicted.
  std::vector<MappedAdd> adds_;
  // In versions 2 and 3 runs_ carries the difference stream.
  std::unique_ptr<StreamReader> control_, runs_, delta_, extra_;
  // What is left of the current run, carried from one add_piece call to the next; changed_ stays 0
  // in versions 2 and 3.
  std::uint64_t zeros_ = 0, changed_ = 0;
};

// The result being made, and where it goes once made: into a string the
// caller holds, or stretch by stretch to a sink through the digest.
class Result {
 public:
  explicit Result(std::string* whole) : whole_(whole) {}
  Result(ResultSink* sink, Sha256* digest) : sink_(sink), digest_(digest) {}

  // The pointer must not be used after finish or clear. The size is allocated as given, so callers
  // test it against the limits first.
  unsigned char* allocate(std::uint64_t size) {
    size_ = static_cast<std::size_t>(size);
    if (whole_ != nullptr) {
      whole_->assign(size_, '\0');
      return reinterpret_cast<unsigned char*>(whole_->data());
    }
    // Every byte is written before it is read: no zeroing pass.
    buffer_ = std::make_unique_for_overwrite<unsigned char[]>(size_ == 0 ? 1 : size_);
    return buffer_.get();
  }

  // Hands the finished result on; *sha256 gets its digest when asked for.
  PatchOutcome finish(Sha256* sha256) {
    if (whole_ != nullptr) {
      if (sha256 != nullptr) *sha256 = sha256_of(*whole_);
      return {};
    }
    // Stretches small enough to stay in the cache between the digest's
    // read and the sink's copy.
    constexpr std::size_t stretch = std::size_t{1} << 20;
    Sha256Stream stream;
    // A result of 2.5 MiB goes out as stretches of 1, 1 and 0.5 MiB; an empty one makes no call to
    // the sink, yet still gets a digest.
    for (std::size_t at = 0; at < size_; at += stretch) {
      std::string_view piece(reinterpret_cast<const char*>(buffer_.get()) + at, std::min(stretch, size_ - at));
      stream.update(piece.data(), piece.size());
      if (!sink_->take(piece)) return fault(PatchFault::not_taken, "");
    }
    Sha256 digest = stream.finish();
    if (sha256 != nullptr) *sha256 = digest;
    // Reached only when the sink took every stretch, so a refusal leaves the caller's digest
    // unwritten.
    if (digest_ != nullptr) *digest_ = digest;
    buffer_.reset();
    return {};
  }

  // Leaves no partial result in the caller's string. Stretches a sink has already taken cannot be
  // called back.
  void clear() {
    if (whole_ != nullptr) whole_->clear();
    buffer_.reset();
  }

 private:
  // Not owned, like sink_ and digest_. Null here selects the streamed mode.
  std::string* whole_ = nullptr;
  ResultSink* sink_ = nullptr;
  Sha256* digest_ = nullptr;
  std::unique_ptr<unsigned char[]> buffer_;
  std::size_t size_ = 0;
};

PatchOutcome apply_qrb(std::string_view source, std::string_view patch, Result* target,
                       const PatchLimits& limits, ApplyProgress* progress, const Sha256* source_sha256) {
  PatchHeader h;
  std::string why;
  // Uses fault rather than damaged because the decoder's texts already carry their own opening.
  if (!decode_patch_header(patch, &h, &why)) return fault(PatchFault::damaged, why);
  // The size is compared first, so a source of the wrong length is refused without being hashed. A
  // digest passed in replaces the hashing and must be that of this very source.
  if (source.size() != h.source_size ||
      (source_sha256 != nullptr ? *source_sha256 : sha256_of(source)) != h.source_sha256)
    return fault(PatchFault::wrong_source, "the module is not the level this patch applies to");
  if (h.target_size > limits.max_target_bytes)
    return fault(PatchFault::too_large, "the result would be too large");
  unsigned char* out = target->allocate(h.target_size);
  set_stage(progress, ApplyProgress::applying);
  PatchOutcome outcome = QrbBody(patch, h).apply(source, out, h.target_size, progress);
  if (!outcome.ok()) return outcome;
  set_stage(progress, ApplyProgress::verifying);
  Sha256 made{};
  outcome = target->finish(&made);
  if (outcome.ok() && made != h.target_sha256) outcome = damaged("the result is not the level this patch makes");
  return outcome;
}

// One BSDIFF40 triple applied at *newpos and *oldpos.
PatchOutcome apply_triple(std::string_view source, const std::int64_t t[3], StreamReader* diff,
                          StreamReader* extra, unsigned char* target, std::int64_t size, std::int64_t* newpos,
                          std::int64_t* oldpos) {
  std::int64_t old_size = static_cast<std::int64_t>(source.size());
  if (t[0] < 0 || t[1] < 0 || t[0] > size - *newpos || t[1] > size - *newpos - t[0])
    return damaged("a control triple runs past the end of the result");
  // Bounds on both the seek and the resulting position keep the sums below far from int64
  // overflow.
  if (t[2] <= -bsdiff_position_bound || t[2] >= bsdiff_position_bound)
    return damaged("a control triple seeks too far");
  unsigned char* out = target + *newpos;
  // Between triples the source position may lie outside the file, even below zero; it matters only
  // when a triple adds bytes.
  if (t[0] > 0) {
    if (*oldpos < 0 || t[0] > old_size - *oldpos)
      return damaged("a control triple reads outside the file");
    if (!diff->read(out, static_cast<std::size_t>(t[0]))) return damaged("its difference block ends early");
    add_source(out, reinterpret_cast<const unsigned char*>(source.data()) + *oldpos,
               static_cast<std::size_t>(t[0]));
  }
  if (!extra->read(out + t[0], static_cast<std::size_t>(t[1]))) return damaged("its extra block ends early");
  *newpos += t[0] + t[1];
  *oldpos += t[0] + t[2];
  if (*oldpos <= -bsdiff_position_bound || *oldpos >= bsdiff_position_bound)
    return damaged("a control triple seeks too far");
  return {};
}

// The format carries no digest, so success says only that the blocks were well formed and filled
// new_size bytes exactly.
PatchOutcome apply_bsdiff40(std::string_view source, std::string_view patch, Result* target,
                            const PatchLimits& limits, ApplyProgress* progress, Sha256* sha256) {
  if (patch.size() < bsdiff40_header_size) return damaged("it ends inside its header");
  std::int64_t control_len = get_offset(patch.data() + 8);
  std::int64_t diff_len = get_offset(patch.data() + 16);
  std::int64_t new_size = get_offset(patch.data() + 24);
  std::int64_t body = static_cast<std::int64_t>(patch.size() - bsdiff40_header_size);
  // control_len is held to body before the subtraction, which keeps the three substr calls below
  // in range.
  if (control_len < 0 || diff_len < 0 || new_size < 0 || control_len > body || diff_len > body - control_len)
    return damaged("its header does not match its size");
  if (static_cast<std::uint64_t>(new_size) > limits.max_target_bytes)
    return fault(PatchFault::too_large, "the result would be too large");
  std::string_view rest = patch.substr(bsdiff40_header_size);
  auto control = bzip2_reader(rest.substr(0, static_cast<std::size_t>(control_len)));
  auto diff = bzip2_reader(rest.substr(static_cast<std::size_t>(control_len), static_cast<std::size_t>(diff_len)));
  auto extra = bzip2_reader(rest.substr(static_cast<std::size_t>(control_len + diff_len)));
  unsigned char* out = target->allocate(static_cast<std::uint64_t>(new_size));
  // triples is counted because a triple with no add and no extra bytes is accepted without moving
  // newpos; the count ends a block full of them.
  std::int64_t newpos = 0, oldpos = 0, triples = 0;
  set_stage(progress, ApplyProgress::applying);
  while (newpos < new_size) {
    // Each triple a writer makes moves on by at least a byte, but for one.
    if (++triples > new_size + 1) return damaged("its control block has too many triples");
    char raw[24];
    if (!control->read(reinterpret_cast<unsigned char*>(raw), sizeof raw))
      return damaged("its control block ends early");
    std::int64_t t[3] = {get_offset(raw), get_offset(raw + 8), get_offset(raw + 16)};
    PatchOutcome step = apply_triple(source, t, diff.get(), extra.get(), out, new_size, &newpos, &oldpos);
    if (!step.ok()) return step;
    set_made(progress, static_cast<std::uint64_t>(newpos));
  }
  if (!control->at_end() || !diff->at_end() || !extra->at_end())
    return damaged("its blocks do not end with the result");
  return target->finish(sha256);
}

}  // namespace

// Reads the header alone and decompresses nothing, so an ok outcome does not promise that the
// patch will apply.
PatchOutcome read_patch_identity(std::string_view patch, PatchIdentity* id) {
  *id = PatchIdentity{};
  if (is_bsdiff40(patch)) {
    if (patch.size() < bsdiff40_header_size) return damaged("it ends inside its header");
    std::int64_t size = get_offset(patch.data() + 24);
    if (size < 0) return damaged("its header gives a negative size");
    id->target_size = static_cast<std::uint64_t>(size);
    return {};
  }
  if (!is_qrb_patch(patch)) return fault(PatchFault::not_a_patch, "not a patch file");
  PatchHeader h;
  std::string why;
  if (!decode_patch_header(patch, &h, &why)) return fault(PatchFault::damaged, why);
  *id = {true, h.source_size, h.source_sha256, h.target_size, h.target_sha256};
  return {};
}

namespace {

PatchOutcome apply_to(std::string_view source, std::string_view patch, Result* target, const PatchLimits& limits,
                      ApplyProgress* progress, const StreamedApply& with) {
  PatchOutcome outcome;
  if (is_qrb_patch(patch))
    outcome = apply_qrb(source, patch, target, limits, progress, with.source_sha256);
  else if (is_bsdiff40(patch))
    outcome = apply_bsdiff40(source, patch, target, limits, progress, nullptr);
  else
    outcome = fault(PatchFault::not_a_patch, "not a patch file");
  // Both formats' failures pass through here, so the functions above can return early without
  // cleaning up.
  if (!outcome.ok()) target->clear();
  return outcome;
}

}  // namespace

PatchOutcome apply_patch(std::string_view source, std::string_view patch, std::string* target,
                         const PatchLimits& limits, ApplyProgress* progress) {
  // The result is built in the caller's string itself, so source and patch must not be views of
  // it.
  Result result(target);
  return apply_to(source, patch, &result, limits, progress, {});
}

PatchOutcome apply_patch_streamed(std::string_view source, std::string_view patch, ResultSink* sink,
                                  const StreamedApply& with, const PatchLimits& limits,
                                  ApplyProgress* progress) {
  // Memory for the whole result is still needed: stretches leave for the sink only once all pieces
  // are applied.
  Result result(sink, with.result_sha256);
  return apply_to(source, patch, &result, limits, progress, with);
}

}  // namespace qrb::tools
