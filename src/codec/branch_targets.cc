#include "codec/branch_targets.h"

#include <algorithm>

namespace qrb::tools {
namespace {

// What each byte may begin: the scan reads one table entry for the most
// bytes, which begin nothing, and tests the opcodes only at the others.
enum : unsigned char { starts_none = 0, starts_rel = 1, starts_0f = 2, starts_ff = 4, starts_rip_op = 8, starts_rex = 16 };

struct StartTable {
  unsigned char kind[256] = {};
  constexpr StartTable() {
    kind[0xE8] = kind[0xE9] = starts_rel;
    kind[0x0F] = starts_0f;
    kind[0xFF] = starts_ff;
    for (int op : {0x8B, 0x89, 0x8D, 0x3B, 0x39, 0x85}) kind[op] = starts_rip_op;
    for (int rex = 0x40; rex < 0x50; ++rex) kind[rex] = starts_rex;
  }
};
constexpr StartTable starts;

bool is_rip_operand_op(unsigned char b) { return starts.kind[b] == starts_rip_op; }

bool is_rip_modrm(unsigned char b) { return (b & 0xC7) == 0x05; }

}  // namespace

BranchTargets::BranchTargets(std::string_view old) : old_(old) {
  const auto* b = reinterpret_cast<const unsigned char*>(old.data());
  const std::size_t n = old.size();
  for (std::size_t i = 0; i + 5 <= n;) {
    unsigned char kind = starts.kind[b[i]];
    if (kind == starts_none) {
      ++i;
      continue;
    }
    std::size_t field = 0;
    if (kind == starts_rel)
      field = i + 1;
    else if (kind == starts_0f && (b[i + 1] & 0xF0) == 0x80)
      field = i + 2;
    else if (kind == starts_ff && (b[i + 1] == 0x15 || b[i + 1] == 0x25))
      field = i + 2;
    else if (kind == starts_rip_op && is_rip_modrm(b[i + 1]))
      field = i + 2;
    else if (kind == starts_rex && is_rip_operand_op(b[i + 1]) && is_rip_modrm(b[i + 2]))
      field = i + 3;
    if (field == 0 || field + 4 > n) {
      ++i;
      continue;
    }
    fields_.push_back(static_cast<std::uint32_t>(field));
    i = field + 4;
  }
}

void BranchTargets::map(const std::vector<MappedAdd>& adds) {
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
