#include "codec/branch_targets.h"

#include <emmintrin.h>

#include <algorithm>

namespace qrb::tools {
namespace {

bool is_rex(unsigned char b) { return (b & 0xF0) == 0x40; }

bool is_rip_operand_op(unsigned char b) {
  switch (b) {
    case 0x8B: case 0x89: case 0x8D: case 0x3B: case 0x39: case 0x85:
      return true;
    default:
      return false;
  }
}

bool is_rip_modrm(unsigned char b) { return (b & 0xC7) == 0x05; }

// Where the sixteen positions from p on begin a displacement, by the
// field's distance from its position: one bit a position in each mask.
// The conditions are those of the one-at-a-time loop below, each
// position's three bytes compared side by side (SSE2, which every x86-64
// processor has).
struct Starts {
  unsigned at_1, at_2, at_3;
};

Starts starts_at(const unsigned char* p) {
  const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
  const __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
  auto is = [](__m128i v, unsigned char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(c))); };
  auto masked_is = [&](__m128i v, unsigned char mask, unsigned char c) {
    return is(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(mask))), c);
  };
  auto rip_operand_op = [&](__m128i v) {
    return _mm_or_si128(_mm_or_si128(_mm_or_si128(is(v, 0x8B), is(v, 0x89)), _mm_or_si128(is(v, 0x8D), is(v, 0x3B))),
                        _mm_or_si128(is(v, 0x39), is(v, 0x85)));
  };
  auto rip_modrm = [&](__m128i v) { return masked_is(v, 0xC7, 0x05); };
  __m128i one = _mm_or_si128(is(b0, 0xE8), is(b0, 0xE9));
  __m128i jcc = _mm_and_si128(is(b0, 0x0F), masked_is(b1, 0xF0, 0x80));
  __m128i through = _mm_and_si128(is(b0, 0xFF), _mm_or_si128(is(b1, 0x15), is(b1, 0x25)));
  __m128i operand = _mm_and_si128(rip_operand_op(b0), rip_modrm(b1));
  __m128i rex = _mm_and_si128(_mm_and_si128(masked_is(b0, 0xF0, 0x40), rip_operand_op(b1)), rip_modrm(b2));
  return {static_cast<unsigned>(_mm_movemask_epi8(one)),
          static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(jcc, through), operand))),
          static_cast<unsigned>(_mm_movemask_epi8(rex))};
}

}  // namespace

std::vector<std::uint32_t> displacement_fields(std::string_view old) {
  std::vector<std::uint32_t> fields;
  const auto* b = reinterpret_cast<const unsigned char*>(old.data());
  const std::size_t n = old.size();
  std::size_t i = 0;
  // Sixteen positions at a time while every displacement they may begin
  // ends inside the file (a field ends at most 7 bytes after its
  // position) and the loads stay inside it; the rest one at a time.
  while (i + 32 <= n) {
    Starts s = starts_at(b + i);
    unsigned any = s.at_1 | s.at_2 | s.at_3;
    if (any == 0) {
      i += 16;
      continue;
    }
    unsigned k = static_cast<unsigned>(__builtin_ctz(any));
    unsigned bit = 1u << k;
    std::size_t field = i + k + ((s.at_1 & bit) != 0 ? 1 : (s.at_2 & bit) != 0 ? 2 : 3);
    fields.push_back(static_cast<std::uint32_t>(field));
    i = field + 4;
  }
  for (; i + 5 <= n;) {
    std::size_t field = 0;
    if (b[i] == 0xE8 || b[i] == 0xE9)
      field = i + 1;
    else if ((b[i] == 0x0F && (b[i + 1] & 0xF0) == 0x80) || (b[i] == 0xFF && (b[i + 1] == 0x15 || b[i + 1] == 0x25)) ||
             (is_rip_operand_op(b[i]) && is_rip_modrm(b[i + 1])))
      field = i + 2;
    else if (is_rex(b[i]) && is_rip_operand_op(b[i + 1]) && is_rip_modrm(b[i + 2]))
      field = i + 3;
    if (field == 0 || field + 4 > n) {
      ++i;
      continue;
    }
    fields.push_back(static_cast<std::uint32_t>(field));
    i = field + 4;
  }
  return fields;
}

BranchTargets::BranchTargets(std::string_view old, const std::vector<MappedAdd>& adds)
    : old_(old), fields_(displacement_fields(old)) {
  // Where a stretch of the old file went: the first add, in new-file
  // order, that covers it.
  by_old_ = adds;
  by_old_.erase(std::remove_if(by_old_.begin(), by_old_.end(), [](const MappedAdd& a) { return a.len == 0; }),
                by_old_.end());
  std::stable_sort(by_old_.begin(), by_old_.end(),
                   [](const MappedAdd& x, const MappedAdd& y) { return x.old_pos < y.old_pos; });
  std::vector<MappedAdd> kept;
  for (const MappedAdd& a : by_old_)
    if (kept.empty() || a.old_pos >= kept.back().old_pos + kept.back().len) kept.push_back(a);
  by_old_ = std::move(kept);
}

bool BranchTargets::new_place(std::uint64_t old_target, std::uint64_t* new_target) const {
  auto it = std::upper_bound(by_old_.begin(), by_old_.end(), old_target,
                             [](std::uint64_t t, const MappedAdd& a) { return t < a.old_pos; });
  if (it == by_old_.begin()) return false;
  --it;
  if (old_target >= it->old_pos + it->len) return false;
  *new_target = it->new_pos + (old_target - it->old_pos);
  return true;
}

}  // namespace qrb::tools
