#include "patch/suffix_index.h"

#include <divsufsort.h>

#include <algorithm>
#include <cstring>

namespace qrb::tools {
namespace {

// A two-byte bucket table costs 256 KiB: on a file of less than a megabyte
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

SuffixIndex::SuffixIndex(std::string_view old) : old_(old), suffixes_(old.size()) {
  const std::size_t length = old.size();
  if (length == 0) return;
  const unsigned char* text = bytes_of(old_);
  divsufsort(text, suffixes_.data(), static_cast<saidx_t>(length));
  // A smaller file gets buckets by its first byte alone: a kilobyte that
  // still spares every lookup the first steps of its search.
  bool two = length >= bucket_min_bytes;
  std::size_t count = two ? bucket_count : 256;
  // The one-byte suffix "c" sorts first among those starting with c, so
  // counting it under the key c,0 keeps the buckets in suffix order.
  buckets_.assign(count + 1, 0);
  for (std::size_t i = 0; i < length; ++i) {
    std::size_t key = two ? (std::size_t{text[i]} << 8 | (i + 1 < length ? text[i + 1] : 0)) : text[i];
    ++buckets_[key + 1];
  }
  for (std::size_t k = 0; k < count; ++k) buckets_[k + 1] += buckets_[k];
}

void SuffixIndex::release() {
  suffixes_ = {};
  buckets_ = {};
}

std::size_t SuffixIndex::longest_match(const unsigned char* needle, std::size_t n,
                                       std::size_t* pos) const {
  *pos = 0;
  if (suffixes_.empty()) return 0;
  const unsigned char* old = bytes_of(old_);
  const std::size_t size = old_.size();
  const std::int32_t* sa = suffixes_.data();
  std::size_t lo = 0;
  std::size_t hi = size - 1;
  bool two = buckets_.size() > 257;
  if (n >= (two ? 2u : 1u)) {
    std::size_t key = two ? (std::size_t{needle[0]} << 8 | needle[1]) : needle[0];
    if (buckets_[key] < buckets_[key + 1]) {
      lo = buckets_[key];
      hi = buckets_[key + 1] - 1;
    }
  }
  // A suffix that is a proper prefix of the needle sorts before it; taking
  // it for "not less", as bsdiff does, sends the search to the shortest
  // such suffix and, on repetitive data, makes every match short.
  //
  // Every suffix between lo and hi shares with the needle at least the
  // shorter of the needle's common prefixes with lo and with hi, so each
  // step compares only from there: on long matches a lookup costs the
  // match's length once, not once per step.
  auto lcp = [&](std::size_t rank, std::size_t from) {
    std::size_t at = static_cast<std::size_t>(sa[rank]);
    std::size_t limit = std::min(size - at, n);
    return from + match_length(old + at + from, limit - from, needle + from, limit - from);
  };
  std::size_t lcp_lo = lcp(lo, 0);
  std::size_t lcp_hi = lcp(hi, 0);
  while (hi - lo >= 2) {
    std::size_t mid = lo + (hi - lo) / 2;
    std::size_t at = static_cast<std::size_t>(sa[mid]);
    std::size_t avail = size - at;
    std::size_t same = lcp(mid, std::min({lcp_lo, lcp_hi, avail}));
    bool less = same == std::min(avail, n) ? avail < n : old[at + same] < needle[same];
    if (less)
      lo = mid, lcp_lo = same;
    else
      hi = mid, lcp_hi = same;
  }
  // lo and hi are now neighbours (or one suffix), and the longest match is
  // one of them: hi unless lo matches longer.
  *pos = static_cast<std::size_t>(lcp_lo > lcp_hi ? sa[lo] : sa[hi]);
  return std::max(lcp_lo, lcp_hi);
}

}  // namespace qrb::tools
