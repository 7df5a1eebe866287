#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// Longest-match lookups in the old file of a patch: one suffix array of the
// whole file (libdivsufsort), 32-bit positions, 4 bytes per byte of the old
// file. The array is the sorted order of the old file's suffixes, which the
// file alone fixes, so a lookup's answer, ties included, is the same
// whatever the number of threads and on every machine. A lookup is one
// binary search; the scan's threads share the array and never search more
// than it.
namespace qrb::tools {

class SuffixIndex {
 public:
  // Indexes `old`, which must outlive the index.
  explicit SuffixIndex(std::string_view old);

  // The length of the longest prefix of needle[0, n) that occurs in the old
  // file, and in *pos where it starts there (0 when nothing matches). Of
  // several places with a match of that length it names one by a rule of
  // the old file and the needle alone: the search narrows the suffixes
  // that begin with the needle's first two bytes (its first byte in a file
  // under a megabyte; all of them where none does) to two neighbours in
  // suffix order, the two around the needle's place among them (the first
  // two or the last two where it sorts before or after all of them), and
  // names the later of the two unless the earlier matches longer.
  std::size_t longest_match(const unsigned char* needle, std::size_t n, std::size_t* pos) const;

  // Frees the array; longest_match then finds nothing.
  void release();

 private:
  std::string_view old_;
  std::vector<std::int32_t> suffixes_;
  // Start of the suffixes whose first two bytes are k, at k; 65537 slots.
  // A file under a megabyte keys them by the first byte: 257 slots.
  std::vector<std::uint32_t> buckets_;
};

// The number of equal leading bytes of a[0, an) and b[0, bn).
std::size_t match_length(const unsigned char* a, std::size_t an, const unsigned char* b,
                         std::size_t bn);

}  // namespace qrb::tools
