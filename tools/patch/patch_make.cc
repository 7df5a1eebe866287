#include "patch/patch_make.h"

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "codec/branch_targets.h"
#include "codec/bsdiff40.h"
#include "codec/compressed_stream.h"
#include "codec/patch_format.h"
#include "codec/sha256.h"
#include "patch/diff_scan.h"
#include "patch/suffix_index.h"

namespace qrb::tools {
namespace {

constexpr std::size_t chunk_bytes = std::size_t{256} << 10;
// Streams of less than this, raw, are compressed one after another.
constexpr std::size_t in_turn_bytes = std::size_t{1} << 20;
constexpr unsigned max_threads = 8;

unsigned thread_count(unsigned asked) {
  if (asked != 0) return asked;
  return std::clamp(std::thread::hardware_concurrency(), 1u, max_threads);
}

// The new file in order, a chunk at a time; the maker never holds it whole.
class SequentialReader {
 public:
  explicit SequentialReader(const ByteSource& source) : source_(source) {}
  bool next(std::size_t n, const unsigned char** bytes, std::string* error) {
    buffer_.resize(n);
    if (!source_.read(offset_, n, buffer_.data(), error)) return false;
    offset_ += n;
    *bytes = buffer_.data();
    return true;
  }

 private:
  const ByteSource& source_;
  std::uint64_t offset_ = 0;
  std::vector<unsigned char> buffer_;
};

bool digest_of(const ByteSource& source, Sha256* digest, std::string* error) {
  SequentialReader reader(source);
  Sha256Stream stream;
  for (std::uint64_t done = 0; done < source.size();) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_bytes, source.size() - done));
    const unsigned char* bytes;
    if (!reader.next(n, &bytes, error)) return false;
    stream.update(bytes, n);
    done += n;
  }
  *digest = stream.finish();
  return true;
}

// The difference bytes with each run of zeros as a 0 and its length less
// one (patch_format.h).
class ZeroRunCoder {
 public:
  explicit ZeroRunCoder(std::string* out) : out_(out) {}
  void push(unsigned char d) {
    if (d == 0) {
      ++zeros_;
      return;
    }
    finish();
    out_->push_back(static_cast<char>(d));
  }
  void finish() {
    if (zeros_ == 0) return;
    out_->push_back('\0');
    put_varint(out_, zeros_ - 1);
    zeros_ = 0;
  }

 private:
  std::string* out_;
  std::uint64_t zeros_ = 0;
};

// The raw streams of either format; `control` and `diff` differ by format.
struct RawStreams {
  std::string control, diff, extra;
};

// Walks the pieces over the new file once, handing each add's difference
// bytes to `on_diff` (against both the old bytes and, with `targets`, the
// old bytes with their branch targets predicted) and each piece's extra
// bytes to `on_extra`.
template <typename OnDiff, typename OnExtra>
bool walk_pieces(std::string_view old, const std::vector<Piece>& pieces, const ByteSource& new_file,
                 const BranchTargets* targets, OnDiff on_diff, OnExtra on_extra, std::string* error) {
  SequentialReader reader(new_file);
  const auto* base = reinterpret_cast<const unsigned char*>(old.data());
  std::vector<unsigned char> predicted;
  std::uint64_t new_pos = 0;
  for (const Piece& piece : pieces) {
    for (std::uint64_t done = 0; done < piece.add_len;) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_bytes, piece.add_len - done));
      const unsigned char* bytes;
      if (!reader.next(n, &bytes, error)) return false;
      const unsigned char* from = base + piece.old_pos + done;
      const unsigned char* guess = from;
      if (targets != nullptr) {
        predicted.assign(from, from + n);
        targets->for_each_prediction(piece.old_pos + done, new_pos, n,
                                     [&](std::uint64_t k, unsigned char b) { predicted[k] = b; });
        guess = predicted.data();
      }
      for (std::size_t i = 0; i < n; ++i)
        on_diff(static_cast<unsigned char>(bytes[i] - from[i]), static_cast<unsigned char>(bytes[i] - guess[i]));
      done += n;
      new_pos += n;
    }
    for (std::uint64_t done = 0; done < piece.extra_len;) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_bytes, piece.extra_len - done));
      const unsigned char* bytes;
      if (!reader.next(n, &bytes, error)) return false;
      on_extra(bytes, n);
      done += n;
      new_pos += n;
    }
  }
  return true;
}

std::vector<MappedAdd> mapped_adds(const std::vector<Piece>& pieces) {
  std::vector<MappedAdd> adds;
  std::uint64_t new_pos = 0;
  for (const Piece& piece : pieces) {
    adds.push_back({piece.old_pos, new_pos, piece.add_len});
    new_pos += piece.add_len + piece.extra_len;
  }
  return adds;
}

// Whether predicting branch targets leaves fewer changed bytes to store.
bool predictions_pay(std::string_view old, const std::vector<Piece>& pieces, const ByteSource& new_file,
                     const BranchTargets& targets, bool* pay, std::string* error) {
  std::uint64_t plain = 0, predicted = 0;
  if (!walk_pieces(old, pieces, new_file, &targets,
                   [&](unsigned char d, unsigned char p) { plain += d != 0, predicted += p != 0; },
                   [](const unsigned char*, std::size_t) {}, error))
    return false;
  *pay = predicted < plain;
  return true;
}

bool qrb_streams(std::string_view old, const std::vector<Piece>& pieces, const ByteSource& new_file,
                 RawStreams* s, std::uint8_t* flags, std::string* error) {
  std::uint64_t previous_end = 0;
  for (const Piece& piece : pieces) {
    put_varint(&s->control, piece.add_len);
    put_varint(&s->control, piece.extra_len);
    std::int64_t seek = piece.add_len == 0 ? 0
                                           : static_cast<std::int64_t>(piece.old_pos) -
                                                 static_cast<std::int64_t>(previous_end);
    put_varint(&s->control, zigzag(seek));
    if (piece.add_len != 0) previous_end = piece.old_pos + piece.add_len;
  }
  *flags = 0;
  std::unique_ptr<BranchTargets> targets;
  if (pieces.size() <= branch_target_pieces_max(new_file.size())) {
    targets = std::make_unique<BranchTargets>(old, mapped_adds(pieces));
    bool pay = false;
    if (!predictions_pay(old, pieces, new_file, *targets, &pay, error)) return false;
    if (pay)
      *flags |= patch_flag_branch_targets;
    else
      targets.reset();
  }
  ZeroRunCoder diff(&s->diff);
  auto on_extra = [&](const unsigned char* bytes, std::size_t n) {
    s->extra.append(reinterpret_cast<const char*>(bytes), n);
  };
  if (!walk_pieces(old, pieces, new_file, targets.get(), [&](unsigned char, unsigned char p) { diff.push(p); },
                   on_extra, error))
    return false;
  diff.finish();
  return true;
}

bool bsdiff40_streams(std::string_view old, const std::vector<Piece>& pieces,
                      const ByteSource& new_file, RawStreams* s, std::string* error) {
  // BSDIFF40 seeks after each add, from a source position that starts at 0.
  std::int64_t oldpos = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Piece& piece = pieces[i];
    std::int64_t start = piece.add_len == 0 ? oldpos : static_cast<std::int64_t>(piece.old_pos);
    if (start != oldpos) {
      for (std::int64_t v : {std::int64_t{0}, std::int64_t{0}, start - oldpos}) put_offset(&s->control, v);
      oldpos = start;
    }
    std::int64_t end = start + static_cast<std::int64_t>(piece.add_len);
    std::int64_t next = end;
    for (std::size_t j = i + 1; j < pieces.size(); ++j)
      if (pieces[j].add_len != 0) {
        next = static_cast<std::int64_t>(pieces[j].old_pos);
        break;
      }
    put_offset(&s->control, static_cast<std::int64_t>(piece.add_len));
    put_offset(&s->control, static_cast<std::int64_t>(piece.extra_len));
    put_offset(&s->control, next - end);
    oldpos = next;
  }
  return walk_pieces(
      old, pieces, new_file, nullptr, [&](unsigned char d, unsigned char) { s->diff.push_back(static_cast<char>(d)); },
      [&](const unsigned char* bytes, std::size_t n) { s->extra.append(reinterpret_cast<const char*>(bytes), n); },
      error);
}

// Runs the jobs: on a thread each when there is much to compress; in turn
// when it is little, where threads would only add their memory.
bool run_jobs(std::vector<std::function<bool(std::string*)>> jobs, std::size_t raw_bytes, std::string* error) {
  std::vector<std::string> errors(jobs.size());
  std::vector<char> ok(jobs.size(), 0);
  auto run = [&](std::size_t i) { ok[i] = jobs[i](&errors[i]); };
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (raw_bytes < in_turn_bytes)
      run(i);
    else
      workers.emplace_back(run, i);
  }
  for (std::thread& t : workers) t.join();
  for (std::size_t i = 0; i < jobs.size(); ++i)
    if (!ok[i]) return *error = errors[i], false;
  return true;
}

// zstd's strongest level; its window and tables are held as LZMA2's are.
constexpr int zstd_level = 22;

// Every install decodes the streams, every copy of the patch carries them.
// zstd decodes five to ten times faster than LZMA2 and mostly weighs a few
// per cent more, so a stream is stored in zstd unless LZMA2 saves more
// than a sixteenth of it.
bool lzma_pays(std::size_t lzma_bytes, std::size_t zstd_bytes) {
  return lzma_bytes + lzma_bytes / 16 < zstd_bytes;
}

// Compresses each QRB stream in the coding `options` asks for, or in both
// and keeps the one that pays (lzma_pays).
bool compress_qrb(const std::string* const raw[3], std::string* const stored[3], StreamCoding codings[3],
                  int level, MakeOptions::Coding coding, std::uint32_t window, std::string* error) {
  int window_log = 12;
  while ((std::uint32_t{1} << window_log) < window) ++window_log;
  std::string lzma[3], zstd[3];
  std::vector<std::function<bool(std::string*)>> jobs;
  std::size_t raw_bytes = 0;
  for (int i = 0; i < 3; ++i) {
    raw_bytes += raw[i]->size();
    if (coding != MakeOptions::Coding::zstd)
      jobs.emplace_back([&, i](std::string* e) { return lzma_compress(*raw[i], level, window, &lzma[i], e); });
    if (coding != MakeOptions::Coding::lzma2)
      jobs.emplace_back([&, i](std::string* e) { return zstd_compress(*raw[i], zstd_level, &zstd[i], e, window_log); });
  }
  if (!run_jobs(std::move(jobs), raw_bytes, error)) return false;
  for (int i = 0; i < 3; ++i) {
    bool take_lzma = coding == MakeOptions::Coding::lzma2 ||
                     (coding == MakeOptions::Coding::chosen && lzma_pays(lzma[i].size(), zstd[i].size()));
    codings[i] = take_lzma ? StreamCoding::lzma2 : StreamCoding::zstd;
    *stored[i] = std::move(take_lzma ? lzma[i] : zstd[i]);
  }
  return true;
}

bool assemble_qrb(std::string_view old, const ByteSource& new_file, const Sha256& source_sha,
                  const Sha256& target_sha, RawStreams* raw, std::uint8_t flags, int level,
                  MakeOptions::Coding coding, std::string* patch, std::string* error) {
  std::string control, diff, extra;
  std::uint32_t window = lzma_window_for(std::max({raw->control.size(), raw->diff.size(), raw->extra.size()}));
  PatchHeader h;
  const std::string* raws[3] = {&raw->control, &raw->diff, &raw->extra};
  std::string* stored[3] = {&control, &diff, &extra};
  if (!compress_qrb(raws, stored, h.codings, level, coding, window, error)) return false;
  h.version = patch_version;
  h.source_size = static_cast<std::uint32_t>(old.size());
  h.source_sha256 = source_sha;
  h.target_size = static_cast<std::uint32_t>(new_file.size());
  h.target_sha256 = target_sha;
  h.control_bytes = static_cast<std::uint32_t>(control.size());
  h.runs_bytes = static_cast<std::uint32_t>(diff.size());
  h.extra_bytes = static_cast<std::uint32_t>(extra.size());
  h.window = window;
  h.flags = flags;
  *patch = encode_patch_header(h) + control + diff + extra;
  return true;
}

bool assemble_bsdiff40(const ByteSource& new_file, RawStreams* raw, std::string* patch,
                       std::string* error) {
  std::string control, diff, extra;
  std::vector<std::function<bool(std::string*)>> jobs;
  for (auto [from, to] : {std::pair{&raw->control, &control}, {&raw->diff, &diff}, {&raw->extra, &extra}})
    jobs.emplace_back([from, to](std::string* e) { return bzip2_compress(*from, to, e); });
  if (!run_jobs(std::move(jobs), raw->control.size() + raw->diff.size() + raw->extra.size(), error))
    return false;
  patch->assign(bsdiff40_magic);
  put_offset(patch, static_cast<std::int64_t>(control.size()));
  put_offset(patch, static_cast<std::int64_t>(diff.size()));
  put_offset(patch, static_cast<std::int64_t>(new_file.size()));
  *patch += control + diff + extra;
  return true;
}

// How many suffix arrays to index the old file in. One array answers a
// lookup with one search, but sorting it takes one thread; parts sort side
// by side, and every lookup searches them all. Only a large old file that
// the new one mostly repeats at the same places, where the scan makes few
// lookups and sorting is nearly all of the time, is indexed in parts. The
// choice follows from the two files alone, never from the thread count.
constexpr std::size_t parts_from_bytes = std::size_t{64} << 20;
constexpr std::size_t parts_large = 8;
constexpr std::size_t same_block_bytes = std::size_t{4} << 10;

bool index_parts_for(std::string_view old, const ByteSource& new_file, std::size_t* parts,
                     std::string* error) {
  *parts = 1;
  if (old.size() < parts_from_bytes) return true;
  SequentialReader reader(new_file);
  std::uint64_t blocks = 0, same = 0;
  const std::uint64_t size = new_file.size();
  for (std::uint64_t done = 0; done < size;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_bytes, size - done));
    const unsigned char* bytes;
    if (!reader.next(n, &bytes, error)) return false;
    for (std::size_t b = 0; b < n; b += same_block_bytes) {
      std::size_t len = std::min(same_block_bytes, n - b);
      std::uint64_t at = done + b;
      ++blocks;
      if (at + len <= old.size() && std::memcmp(old.data() + at, bytes + b, len) == 0) ++same;
    }
    done += n;
  }
  // Seven blocks in eight where they were.
  if (same * 8 >= blocks * 7) *parts = parts_large;
  return true;
}

void set_stage(MakeProgress* progress, MakeProgress::Stage stage) {
  if (progress != nullptr) progress->stage = stage;
}

}  // namespace

namespace {

struct Digests {
  Sha256 source{};
  Sha256 target{};
};

// The pieces of the new file, and the digests of both files. The digests
// need only the files, so they are taken while the index is being built;
// the index is freed as soon as the pieces are found.
bool match_and_digest(std::string_view old, const ByteSource& new_file, unsigned threads,
                      const MakeOptions& options, MakeProgress* progress, std::vector<Piece>* pieces,
                      Digests* digests, std::string* error) {
  std::string digest_error;
  bool digests_ok = true;
  // The two digests side by side: on a large pair that the new file
  // mostly repeats, matching takes less time than one digest.
  std::thread source_digester([&] { digests->source = sha256_of(old); });
  std::thread target_digester([&] { digests_ok = digest_of(new_file, &digests->target, &digest_error); });
  auto join_digesters = [&] {
    source_digester.join();
    target_digester.join();
  };
  std::atomic<std::uint64_t>* scanned = progress != nullptr ? &progress->scanned : nullptr;
  bool matched = false;
  if (old.size() >= options.long_matches_from) {
    set_stage(progress, MakeProgress::matching);
    std::string index_error;
    auto full_index = [&]() -> std::unique_ptr<MatchIndex> {
      std::size_t parts = options.index_parts;
      if (parts == 0 && !index_parts_for(old, new_file, &parts, &index_error)) parts = 1;
      return std::make_unique<SuffixIndex>(old, parts, threads);
    };
    SegmentChoices choices;
    matched = choose_pieces(old, new_file, threads, options.segment_bytes, full_index, pieces, &choices, error,
                            scanned);
    if (matched && !index_error.empty()) *error = index_error, matched = false;
    if (options.choices != nullptr) *options.choices = choices;
  } else {
    set_stage(progress, MakeProgress::indexing);
    std::size_t parts = options.index_parts;
    if (parts == 0 && !index_parts_for(old, new_file, &parts, error)) {
      join_digesters();
      return false;
    }
    SuffixIndex index(old, parts, threads);
    set_stage(progress, MakeProgress::matching);
    matched = match_pieces(index, old, new_file, threads, options.segment_bytes, pieces, error, scanned);
    index.release();
  }
  join_digesters();
  if (matched && !digests_ok) *error = digest_error;
  return matched && digests_ok;
}

}  // namespace

bool make_patch(std::string_view old, const ByteSource& new_file, const MakeOptions& options,
                std::string* patch, std::string* error) {
  constexpr std::uint64_t size_cap = std::numeric_limits<std::uint32_t>::max();
  if (options.kind == PatchKind::qrb && (old.size() > size_cap || new_file.size() > size_cap))
    return *error = "too large for a QRB patch (4 GiB at most)", false;
  if (old.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    return *error = "too large to index (2 GiB at most)", false;
  std::vector<Piece> pieces;
  Digests digests;
  if (!match_and_digest(old, new_file, thread_count(options.threads), options, options.progress, &pieces,
                        &digests, error))
    return false;
  set_stage(options.progress, MakeProgress::compressing);
  RawStreams raw;
  std::uint8_t flags = 0;
  bool ok = options.kind == PatchKind::qrb
                ? qrb_streams(old, pieces, new_file, &raw, &flags, error) &&
                      assemble_qrb(old, new_file, digests.source, digests.target, &raw, flags, options.level,
                                   options.coding, patch, error)
                : bsdiff40_streams(old, pieces, new_file, &raw, error) &&
                      assemble_bsdiff40(new_file, &raw, patch, error);
  set_stage(options.progress, MakeProgress::done);
  return ok;
}

}  // namespace qrb::tools
