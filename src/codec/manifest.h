#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// module.log, the manifest of a fix package: a ManifestHeader followed
// directly by entry_count ManifestEntry records, nothing between or after.
// Integers are 32-bit little-endian; text fields are NUL-terminated inside
// their width. The file passes through text-mode storage (text_stream.h),
// so every content byte 0x0A is stored as 0x0D 0x0A; offsets count content
// bytes.
//
// ManifestHeader, 208 bytes:
//   offset width  field
//        0     4  archive_bytes   room the archive copies need on a fixed disk
//        4     4  entry_count     at most 50
//        8   200  level_sizes     50 signed sizes at the new level, by entry
//
// ManifestEntry, 136 bytes:
//   offset width  field
//        0    20  module_name
//       20    64  pathname        from the root, "\" for the root itself
//       84    20  patchname       patch file on the fix package
//      104     4  pak_num         the first entry's is the package number
//      108     8  carried_text_1
//      116     8  carried_text_2
//      124     4  base_size       unsigned; 0 = no level check
//      128     4  carried_value
//      132     4  apply_patch     1 = patch, anything else = replace
//
// Example: header of a package that needs 10 bytes for one entry:
//   content 0a 00 00 00 01 00 00 00 ...  is stored as 0d 0a 00 00 00 01 ...
namespace qrb {

constexpr std::size_t manifest_max_entries = 50;

struct ManifestHeader {
  std::uint32_t archive_bytes;
  std::uint32_t entry_count;
  std::int32_t level_sizes[manifest_max_entries];
};

struct ManifestEntry {
  char module_name[20];
  char pathname[64];
  char patchname[20];
  std::int32_t pak_num;
  char carried_text_1[8];
  char carried_text_2[8];
  std::uint32_t base_size;
  std::int32_t carried_value;
  std::int32_t apply_patch;
};

constexpr std::size_t manifest_header_size = 208;
constexpr std::size_t manifest_entry_size = 136;
static_assert(sizeof(ManifestHeader) == manifest_header_size);
static_assert(offsetof(ManifestHeader, entry_count) == 4);
static_assert(offsetof(ManifestHeader, level_sizes) == 8);
static_assert(sizeof(ManifestEntry) == manifest_entry_size);
static_assert(offsetof(ManifestEntry, pathname) == 20);
static_assert(offsetof(ManifestEntry, patchname) == 84);
static_assert(offsetof(ManifestEntry, pak_num) == 104);
static_assert(offsetof(ManifestEntry, carried_text_1) == 108);
static_assert(offsetof(ManifestEntry, carried_text_2) == 116);
static_assert(offsetof(ManifestEntry, base_size) == 124);
static_assert(offsetof(ManifestEntry, carried_value) == 128);
static_assert(offsetof(ManifestEntry, apply_patch) == 132);

// Why a manifest cannot be installed.
struct ManifestProblem {
  bool found = false;
  std::string message;  // one line, with its newline
};

// Decodes the content bytes of a manifest (after text-mode translation).
// Fills *header and the first entry_count entries of `entries` (a table of
// manifest_max_entries); a field without terminator is cut at its width.
// Returns the problem that makes the manifest unusable: a count above 50, a
// file shorter than its header says, an empty or unsafe name, two entries
// of one name, a patch file named as a module of its directory, a patched
// module whose new level has no bytes.
ManifestProblem decode_manifest(const std::string& content, ManifestHeader* header,
                                ManifestEntry* entries);

// Whether two pathnames name one directory by their text alone: equal with
// A to Z folded, or equal from the root once "." and ".." are taken out and
// separators merged. False where only the target can tell (a pathname not
// from the root, a link).
bool is_same_directory_by_name(const std::string& a, const std::string& b);

}  // namespace qrb
