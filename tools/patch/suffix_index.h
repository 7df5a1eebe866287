#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// Longest-match lookups in the old file of a patch. The old file is split
// into a few parts whose suffix arrays libdivsufsort builds side by side, one
// thread each; a lookup searches every part and takes the longest match.
// A match found in one part may run on past its end. The arrays hold 32-bit
// positions, 4 bytes per byte of the old file.
namespace qrb::tools {

class SuffixIndex {
 public:
  // Indexes `old`, which must outlive the index, with up to `threads` threads.
  SuffixIndex(std::string_view old, unsigned threads);

  // The length of the longest prefix of needle[0, n) that occurs in the old
  // file, and in *pos where it starts there (0 when nothing matches).
  std::size_t longest_match(const unsigned char* needle, std::size_t n, std::size_t* pos) const;

  // Frees the arrays; longest_match then finds nothing.
  void release();

 private:
  struct Part {
    std::size_t begin = 0;
    std::size_t end = 0;
    // Start of the suffixes whose first two bytes are k, at k; 65537 slots.
    // A part under a megabyte keys them by the first byte: 257 slots.
    std::vector<std::uint32_t> buckets;
  };
  void build_part(Part* part);
  std::size_t search_part(const Part& part, const unsigned char* needle, std::size_t n,
                          std::size_t* pos) const;

  std::string_view old_;
  std::vector<std::int32_t> suffixes_;  // part p's array at [p.begin, p.end)
  std::vector<Part> parts_;
};

// The number of equal leading bytes of a[0, an) and b[0, bn).
std::size_t match_length(const unsigned char* a, std::size_t an, const unsigned char* b,
                         std::size_t bn);

}  // namespace qrb::tools
