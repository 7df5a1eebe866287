#include "patch/block_index.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

namespace qrb::tools {
namespace {

// Four words of the block, each multiplied by an odd constant and folded
// into one: no rolling hash is needed, since a lookup hashes its needle
// afresh, and this costs a few instructions where a byte-wise hash costs
// thirty-two.
std::uint64_t block_hash(const unsigned char* p) {
  std::uint64_t w[4];
  std::memcpy(w, p, sizeof w);
  std::uint64_t h = w[0] * 0x9E3779B97F4A7C15ull;
  h = (h ^ (h >> 29)) + w[1] * 0xC2B2AE3D27D4EB4Full;
  h = (h ^ (h >> 31)) + w[2] * 0x165667B19E3779F9ull;
  h = (h ^ (h >> 27)) + w[3] * 0xD6E8FEB86659FD93ull;
  return (h ^ (h >> 32)) * 0x9E3779B97F4A7C15ull;
}

static_assert(BlockIndex::block_bytes == 4 * sizeof(std::uint64_t));

}  // namespace

BlockIndex::BlockIndex(std::string_view old, unsigned threads) : old_(old) {
  std::size_t blocks = old.size() / block_bytes;
  // Twice as many slots as blocks: few blocks are lost to a slot already
  // taken, for half a byte per block more.
  unsigned bits = 4;
  while ((std::size_t{1} << bits) < 2 * blocks) ++bits;
  shift_ = 64 - bits;
  slots_.assign(std::size_t{1} << bits, 0);
  const auto* bytes = reinterpret_cast<const unsigned char*>(old.data());
  // Threads fill slices of the blocks side by side; a slot keeps the
  // lowest position offered, so it ends the same in any order.
  auto fill = [&](std::size_t first, std::size_t last) {
    for (std::size_t b = first; b < last; ++b) {
      std::atomic_ref<std::uint32_t> slot(slots_[block_hash(bytes + b * block_bytes) >> shift_]);
      auto mine = static_cast<std::uint32_t>(b * block_bytes + 1);
      std::uint32_t held = slot.load(std::memory_order_relaxed);
      while ((held == 0 || held > mine) && !slot.compare_exchange_weak(held, mine, std::memory_order_relaxed)) {
      }
    }
  };
  std::size_t count = std::clamp<std::size_t>(std::max(threads, 1u), 1, std::max<std::size_t>(blocks / 4096, 1));
  std::vector<std::thread> workers;
  for (std::size_t t = 1; t < count; ++t) workers.emplace_back(fill, blocks * t / count, blocks * (t + 1) / count);
  fill(0, blocks / count);
  for (std::thread& t : workers) t.join();
}

std::size_t BlockIndex::longest_match(const unsigned char* needle, std::size_t n, std::size_t* pos) const {
  *pos = 0;
  if (n < block_bytes) return 0;
  std::uint32_t slot = slots_[block_hash(needle) >> shift_];
  if (slot == 0) return 0;
  std::size_t at = slot - 1;
  const auto* old = reinterpret_cast<const unsigned char*>(old_.data());
  std::size_t len = match_length(old + at, old_.size() - at, needle, n);
  if (len < block_bytes) return 0;
  *pos = at;
  return len;
}

}  // namespace qrb::tools
