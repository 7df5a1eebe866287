#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

// Predicted branch and call targets. When code moves between two builds,
// every x86-64 instruction that reaches across the move with a 32-bit
// relative displacement changes its displacement by the move's length,
// though the instruction and its target are the same. The pieces of a
// patch say where each stretch of the old file went in the new one, so
// maker and applier can both work out what such a displacement becomes:
// the old target's new place less the instruction's new place. The
// difference is then taken against that prediction, and is zero wherever
// it is right.
//
// Displacements are found in the old file by one scan from its start that
// any byte stream passes: at each position, E8 and E9 (call, jmp), 0F 80-8F
// (conditional jumps), FF 15 and FF 25 (call, jmp through a RIP-relative
// pointer) and the common loads, stores and address computations with a
// RIP-relative operand (an optional REX prefix, 8B 89 8D 3B 39 85, and a
// ModRM byte of mod 00 r/m 101) name the four bytes that follow them as a
// displacement from the end of those four bytes; the scan then goes on
// after the displacement. Bytes that only look like an instruction get a
// prediction too; the patch maker leaves predictions out when they do not
// pay.
namespace qrb::tools {

// A stretch of the old file that a piece adds onto, and where it lands.
struct MappedAdd {
  std::uint64_t old_pos = 0;
  std::uint64_t new_pos = 0;
  std::uint64_t len = 0;
};

// The most pieces a patch with predicted targets may have: the applier
// keeps a list of them.
constexpr std::uint64_t branch_target_pieces_max(std::uint64_t target_size) { return target_size / 8 + 4096; }

// The start of every displacement the scan above finds in `old`, in
// ascending order.
std::vector<std::uint32_t> displacement_fields(std::string_view old);

class BranchTargets {
 public:
  // `old` must outlive the object; `adds` in the order of the new file.
  BranchTargets(std::string_view old, const std::vector<MappedAdd>& adds);

  // Calls f(k, byte) for every byte of old[old_pos, old_pos + n) whose
  // prediction differs from the old byte, the stretch landing at
  // new_pos in the new file; k counts from old_pos.
  template <typename F>
  void for_each_prediction(std::uint64_t old_pos, std::uint64_t new_pos, std::uint64_t n, F f) const;

 private:
  bool new_place(std::uint64_t old_target, std::uint64_t* new_target) const;

  std::string_view old_;
  std::vector<std::uint32_t> fields_;  // start of each displacement, ascending
  std::vector<MappedAdd> by_old_;      // non-overlapping, by old_pos
};

template <typename F>
void BranchTargets::for_each_prediction(std::uint64_t old_pos, std::uint64_t new_pos, std::uint64_t n,
                                        F f) const {
  if (n == 0) return;
  const auto* old = reinterpret_cast<const unsigned char*>(old_.data());
  std::uint64_t first = old_pos >= 3 ? old_pos - 3 : 0;
  auto it = std::lower_bound(fields_.begin(), fields_.end(), first);
  for (; it != fields_.end() && *it < old_pos + n; ++it) {
    std::uint64_t field = *it;
    std::uint32_t raw = static_cast<std::uint32_t>(old[field]) | static_cast<std::uint32_t>(old[field + 1]) << 8 |
                        static_cast<std::uint32_t>(old[field + 2]) << 16 |
                        static_cast<std::uint32_t>(old[field + 3]) << 24;
    std::int64_t next_old = static_cast<std::int64_t>(field) + 4;
    std::int64_t target = next_old + static_cast<std::int32_t>(raw);
    std::uint64_t new_target;
    if (target < 0 || !new_place(static_cast<std::uint64_t>(target), &new_target)) continue;
    std::int64_t next_new = next_old + (static_cast<std::int64_t>(new_pos) - static_cast<std::int64_t>(old_pos));
    auto predicted = static_cast<std::uint32_t>(static_cast<std::int64_t>(new_target) - next_new);
    if (predicted == raw) continue;
    for (std::uint64_t b = 0; b < 4; ++b) {
      std::uint64_t at = field + b;
      if (at < old_pos || at >= old_pos + n) continue;
      auto byte = static_cast<unsigned char>(predicted >> (8 * b));
      if (byte != old[at]) f(at - old_pos, byte);
    }
  }
}

}  // namespace qrb::tools
