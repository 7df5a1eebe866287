#pragma once

#include <cstddef>
#include <cstdint>

// The change note \QRB\INSTALL\LOGU001.CHG on the target drive: what the
// installer is about to change. A module's change and its record in
// LOGU001.BAK cannot be made in one step, so before the change the note is
// put in place durably, and it is deleted once the record stands. A note
// found at the start of a run therefore names the one module that may have
// been changed without being recorded; no other module is ever taken for
// one.
//
// ChangeNote: 32 bytes, stored as they are (no text-mode translation).
// Integers are 32-bit little-endian; the name is NUL-terminated inside its
// width, as in LogRecord.
//
//   offset width  field
//        0     4  magic        "QCHG"
//        4     4  pak_num      the package that makes the change
//        8    20  module_name  as in the manifest
//       28     1  flow         'F' first fix, 'R' re-fix
//       29     3  reserved     0
//
// Example: package 1234 about to re-fix X.DLL:
//   51 43 48 47  d2 04 00 00  58 2e 44 4c 4c 00 ... (to 0x1c)  52 00 00 00
//
// Beside the note stands the level file \QRB\INSTALL\LOGU001.LVL: the
// level that the module had just before the change (its base level on a
// first fix, its recorded level on a re-fix), so that a rerun tells a
// module that was changed from one that was not by the target alone, with
// any diskette in the drive. It is put in place before the note and deleted
// after it; one that does not repeat the note's first 32 bytes (a crash
// between the two steps, or a note of an installer that kept none) is no
// evidence and goes.
//
// LevelFile: 132 bytes, stored as they are, integers 32-bit little-endian.
//
//   offset width  field
//        0     4  magic        "QLVL"
//        4    28  pak_num, module_name, flow and reserved, as in the note
//       32    64  pathname     the module's directory on the target
//       96     4  size         bytes of the module before the change
//      100    32  digest       SHA-256 of those bytes
namespace qrb {

enum class Flow : char { first_fix = 'F', refix = 'R' };

struct ChangeNote {
  char magic[4];
  std::int32_t pak_num;
  char module_name[20];
  char flow;
  char reserved[3];
};

constexpr std::size_t change_note_size = 32;
static_assert(sizeof(ChangeNote) == change_note_size);
static_assert(offsetof(ChangeNote, pak_num) == 4);
static_assert(offsetof(ChangeNote, module_name) == 8);
static_assert(offsetof(ChangeNote, flow) == 28);
static_assert(offsetof(ChangeNote, reserved) == 29);

struct LevelFile {
  char magic[4];
  std::int32_t pak_num;
  char module_name[20];
  char flow;
  char reserved[3];
  char pathname[64];
  std::uint32_t size;
  unsigned char digest[32];
};

constexpr std::size_t level_file_size = 132;
static_assert(sizeof(LevelFile) == level_file_size);
static_assert(offsetof(LevelFile, pak_num) == 4);
static_assert(offsetof(LevelFile, flow) == 28);
static_assert(offsetof(LevelFile, pathname) == 32);
static_assert(offsetof(LevelFile, size) == 96);
static_assert(offsetof(LevelFile, digest) == 100);

}  // namespace qrb
