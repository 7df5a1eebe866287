#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// Longest-match lookups in the old file of a patch: suffix arrays of the
// old file (libdivsufsort), 32-bit positions, 4 bytes per byte of it. The
// index is one array of the whole file, or a few arrays of equal parts of
// it, sorted side by side, a thread each: the caller chooses, by the files
// alone. A lookup in one array is one binary search; with parts it
// searches every part and takes the longest match, of equal ones the
// first part's. A match found in one part may run on past its end. Each
// array is the sorted order of its suffixes, which the file fixes, so a
// lookup's answer, ties included, is the same whatever the number of
// threads and on every machine.
namespace qrb::tools {

// What the matching scan asks of an index of the old file.
class MatchIndex {
 public:
  virtual ~MatchIndex() = default;
  // The length of a long prefix of needle[0, n) that occurs in the old
  // file, and in *pos where it starts there (0 when none is found). The
  // answer follows from the old file and the needle alone.
  virtual std::size_t longest_match(const unsigned char* needle, std::size_t n, std::size_t* pos) const = 0;
};

class SuffixIndex : public MatchIndex {
 public:
  // Indexes `old`, which must outlive the index, in `parts` arrays (1 or
  // more), on up to `threads` threads.
  SuffixIndex(std::string_view old, std::size_t parts, unsigned threads);

  // The length of the longest prefix of needle[0, n) that occurs in the old
  // file, and in *pos where it starts there (0 when nothing matches). Of
  // several places with a match of that length it names one by a rule of
  // the old file and the needle alone: in each array the search narrows
  // the suffixes that begin with the needle's first two bytes (its first
  // byte in a part under a megabyte; all of them where none does) to two
  // neighbours in suffix order, the two around the needle's place among
  // them (the first two or the last two where it sorts before or after all
  // of them), and names the later of the two unless the earlier matches
  // longer; of the parts, the first with the longest match.
  std::size_t longest_match(const unsigned char* needle, std::size_t n, std::size_t* pos) const override;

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
