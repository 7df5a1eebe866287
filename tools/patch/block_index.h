#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "patch/suffix_index.h"

// Long-match lookups in the old file by a hash of its aligned blocks: a
// 32-bit slot per 8 to 16 bytes of the old file (a quarter to half a byte
// per byte, against the suffix array's four), filled in one pass. A lookup hashes
// the needle's first block_bytes bytes, reads one slot and, where the old
// block there holds the same bytes, extends the match forward as far as it
// goes. It finds a match of the needle only where that match starts at a
// block of the old file; the scan that asks it steps a byte at a time, so
// a long match is found at most block_bytes - 1 bytes after its start and
// the scan's backward extension takes those bytes back. Of old blocks with
// the same slot the slot keeps the first, so the answer follows from the
// old file and the needle alone.
namespace qrb::tools {

class BlockIndex : public MatchIndex {
 public:
  static constexpr std::size_t block_bytes = 32;

  // Indexes `old`, which must outlive the index, on up to `threads`
  // threads.
  BlockIndex(std::string_view old, unsigned threads);

  std::size_t longest_match(const unsigned char* needle, std::size_t n, std::size_t* pos) const override;

 private:
  std::string_view old_;
  unsigned shift_ = 64;
  std::vector<std::uint32_t> slots_;  // an old block's position + 1; 0: none
};

}  // namespace qrb::tools
