#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "codec/installer_files.h"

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

// The note's path below the target drive.
inline std::string change_note_path(const std::string& target_drive) {
  return installer_file_path(target_drive, change_note_name);
}

// A note of `module_name`, `pak_num` and `flow`, with its magic.
ChangeNote make_change_note(std::int32_t pak_num, const std::string& module_name, Flow flow);

// How reading the note ended.
enum class NoteRead { none, read, damaged };

// Reads the note at `path`. none: there is no note (the file is not
// there); damaged: a file that is not a note, or cannot be read (*rc holds
// the read's result code, 0 for a file of the wrong form).
NoteRead read_change_note(const std::string& path, ChangeNote* note, int* rc);

// Puts `note` in place of any earlier one in one durable step (the
// platform's open_replace and commit). The result code.
int write_change_note(const std::string& path, const ChangeNote& note);

}  // namespace qrb
