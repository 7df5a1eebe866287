#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "codec/installer_files.h"
#include "codec/level_digest.h"
#include "codec/change_note_format.h"

// The change note and its level file on the target (their layouts in
// codec/change_note_format.h): paths, making, reading and writing.
namespace qrb {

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

inline std::string level_file_path(const std::string& target_drive) {
  return installer_file_path(target_drive, level_file_name);
}

// The level file of `note`: the module in `pathname` had `size` bytes with
// `digest` before the change.
LevelFile make_level_file(const ChangeNote& note, const std::string& pathname, std::uint32_t size,
                          const LevelDigest& digest);

// Reads the level file at `path`; true when there is one that belongs to
// `note` (magic and the note's fields equal), false otherwise.
bool read_level_file(const std::string& path, const ChangeNote& note, LevelFile* levels);

// Puts `levels` in place in one durable step. The result code.
int write_level_file(const std::string& path, const LevelFile& levels);

}  // namespace qrb
