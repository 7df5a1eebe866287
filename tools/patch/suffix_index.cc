#include "patch/suffix_index.h"

#include <divsufsort.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

namespace qrb::tools {
namespace {

// A two-byte bucket table costs 256 KiB: on a part of less than a megabyte
// that is a tenth of the process, for a few search steps more saved than a
// one-byte table saves.
constexpr std::size_t bucket_min_bytes = std::size_t{1} << 20;
constexpr std::size_t bucket_count = 65536;

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

std::size_t match_length(const unsigned char* a, std::size_t an, const unsigned char* b,
                         std::size_t bn) {
  std::size_t n = std::min(an, bn);
  std::size_t i = 0;
  while (i + 8 <= n) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return i + static_cast<std::size_t>(__builtin_ctzll(x ^ y) / 8);
    i += 8;
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

SuffixIndex::SuffixIndex(std::string_view old, std::size_t parts, unsigned threads)
    : old_(old), suffixes_(old.size()) {
  std::size_t count = std::clamp<std::size_t>(parts, 1, std::max<std::size_t>(old.size(), 1));
  for (std::size_t p = 0; p < count; ++p) {
    Part part;
    part.begin = old.size() * p / count;
    part.end = old.size() * (p + 1) / count;
    parts_.push_back(std::move(part));
  }
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t p; (p = next++) < parts_.size();) build_part(&parts_[p]);
  };
  std::vector<std::thread> workers;
  for (std::size_t t = 1; t < std::min<std::size_t>(std::max(threads, 1u), count); ++t) workers.emplace_back(work);
  work();
  for (std::thread& t : workers) t.join();
}

void SuffixIndex::build_part(Part* part) {
  std::size_t length = part->end - part->begin;
  if (length == 0) return;
  const unsigned char* text = bytes_of(old_) + part->begin;
  std::int32_t* sa = suffixes_.data() + part->begin;
  divsufsort(text, sa, static_cast<saidx_t>(length));
  // A smaller part gets buckets by its first byte alone: a kilobyte that
  // still spares every lookup the first steps of its search.
  bool two = length >= bucket_min_bytes;
  std::size_t count = two ? bucket_count : 256;
  // The one-byte suffix "c" sorts first among those starting with c, so
  // counting it under the key c,0 keeps the buckets in suffix order.
  part->buckets.assign(count + 1, 0);
  for (std::size_t i = 0; i < length; ++i) {
    std::size_t key = two ? (std::size_t{text[i]} << 8 | (i + 1 < length ? text[i + 1] : 0)) : text[i];
    ++part->buckets[key + 1];
  }
  for (std::size_t k = 0; k < count; ++k) part->buckets[k + 1] += part->buckets[k];
}

void SuffixIndex::release() {
  suffixes_ = {};
  parts_.clear();
}

std::size_t SuffixIndex::search_part(const Part& part, const unsigned char* needle,
                                     std::size_t n, std::size_t* pos) const {
  const unsigned char* old = bytes_of(old_);
  const std::int32_t* sa = suffixes_.data() + part.begin;
  std::size_t lo = 0;
  std::size_t hi = part.end - part.begin - 1;
  bool two = part.buckets.size() > 257;
  if (!part.buckets.empty() && n >= (two ? 2u : 1u)) {
    std::size_t key = two ? (std::size_t{needle[0]} << 8 | needle[1]) : needle[0];
    if (part.buckets[key] < part.buckets[key + 1]) {
      lo = part.buckets[key];
      hi = part.buckets[key + 1] - 1;
    }
  }
  // Order comparisons see each suffix cut at its part's end, as it was
  // sorted. A suffix that is a proper prefix of the needle sorts before it;
  // taking it for "not less", as bsdiff does, sends the search to the
  // shortest such suffix and, on repetitive data, makes every match short.
  //
  // Every suffix between lo and hi shares with the needle at least the
  // shorter of the needle's common prefixes with lo and with hi, so each
  // step compares only from there: on long matches a lookup costs the
  // match's length once, not once per step.
  auto cut_lcp = [&](std::size_t rank, std::size_t from) {
    std::size_t at = part.begin + static_cast<std::size_t>(sa[rank]);
    std::size_t limit = std::min(part.end - at, n);
    return from + match_length(old + at + from, limit - from, needle + from, limit - from);
  };
  std::size_t lcp_lo = cut_lcp(lo, 0);
  std::size_t lcp_hi = cut_lcp(hi, 0);
  while (hi - lo >= 2) {
    std::size_t mid = lo + (hi - lo) / 2;
    std::size_t at = part.begin + static_cast<std::size_t>(sa[mid]);
    std::size_t avail = part.end - at;
    std::size_t same = cut_lcp(mid, std::min({lcp_lo, lcp_hi, avail, n}));
    bool less = same == std::min(avail, n) ? avail < n : old[at + same] < needle[same];
    if (less)
      lo = mid, lcp_lo = same;
    else
      hi = mid, lcp_hi = same;
  }
  // The two candidates' matches may run on past their part's end; the
  // prefixes already compared within it are not compared again.
  auto full_lcp = [&](std::size_t rank, std::size_t from) {
    std::size_t at = part.begin + static_cast<std::size_t>(sa[rank]);
    return from + match_length(old + at + from, old_.size() - at - from, needle + from, n - from);
  };
  std::size_t at_lo = part.begin + static_cast<std::size_t>(sa[lo]);
  std::size_t at_hi = part.begin + static_cast<std::size_t>(sa[hi]);
  std::size_t len_lo = full_lcp(lo, lcp_lo);
  std::size_t len_hi = full_lcp(hi, lcp_hi);
  *pos = len_lo > len_hi ? at_lo : at_hi;
  return std::max(len_lo, len_hi);
}

std::size_t SuffixIndex::longest_match(const unsigned char* needle, std::size_t n,
                                       std::size_t* pos) const {
  *pos = 0;
  std::size_t best = 0;
  for (const Part& part : parts_) {
    if (part.end == part.begin) continue;
    std::size_t at = 0;
    std::size_t len = search_part(part, needle, n, &at);
    if (len > best) {
      best = len;
      *pos = at;
    }
  }
  return best;
}

}  // namespace qrb::tools
