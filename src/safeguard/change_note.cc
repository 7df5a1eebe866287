/*
 * Builds, reads and writes two small fixed-size records, a change note and a level file that
 * repeats the note's fields after its own magic. Both are written through one replace-and-commit
 * helper and read through one bounded loop. A level file is accepted only against the note passed
 * in with it, so the note has to be read or made first.
 */
#include "safeguard/change_note.h"

#include <cstring>
#include <memory>

#include "codec/log_record.h"
#include "codec/result_codes.h"
#include "host/platform.h"

namespace qrb {

namespace {

constexpr char note_magic[4] = {'Q', 'C', 'H', 'G'};
constexpr char level_magic[4] = {'Q', 'L', 'V', 'L'};

// An unknown flow value or an empty module name rejects the note even when the magic matches.
bool well_formed(const ChangeNote& note) {
  return std::memcmp(note.magic, note_magic, sizeof note_magic) == 0 &&
         (note.flow == static_cast<char>(Flow::first_fix) ||
          note.flow == static_cast<char>(Flow::refix)) &&
         note.module_name[0] != '\0';
}

// Reads up to `capacity` bytes of an open file into `bytes`.
int read_up_to(File* file, char* bytes, std::size_t capacity, std::size_t* have) {
  *have = 0;
  for (;;) {
    std::size_t got = 0;
    if (int rc = file->read(bytes + *have, capacity - *have, &got); rc != rc_ok) return rc;
    // A read may return less than asked, so the loop ends only at end of file or a full buffer:
    // with capacity 10, reads of 6 and 4 bytes end it at 10.
    if (got == 0 || (*have += got) == capacity) return rc_ok;
  }
}

int write_whole(const std::string& path, const void* bytes, std::size_t size) {
  std::unique_ptr<File> file;
  int rc = platform().open_replace(path, &file);
  // Each step runs only if the one before succeeded, so a failed write is never committed and the
  // first failure's code is returned.
  if (rc == rc_ok) rc = file->write(bytes, size);
  if (rc == rc_ok) rc = file->commit();
  return rc;
}

}  // namespace

ChangeNote make_change_note(std::int32_t pak_num, const std::string& module_name, Flow flow) {
  ChangeNote note{};
  std::memcpy(note.magic, note_magic, sizeof note_magic);
  note.pak_num = pak_num;
  set_field(note.module_name, module_name);
  note.flow = static_cast<char>(flow);
  return note;
}

NoteRead read_change_note(const std::string& path, ChangeNote* note, int* rc) {
  std::unique_ptr<File> file;
  *rc = platform().open_read(path, &file);
  if (is_not_found(*rc)) return NoteRead::none;
  if (*rc != rc_ok) return NoteRead::damaged;
  // One byte more than a note is asked for, so that a longer file shows.
  char bytes[change_note_size + 1];
  std::size_t have = 0;
  *rc = read_up_to(file.get(), bytes, sizeof bytes, &have);
  if (*rc != rc_ok || have != change_note_size) return NoteRead::damaged;
  // The caller's note is overwritten before its form is checked, so its contents count only when
  // the result is read.
  std::memcpy(note, bytes, change_note_size);
  return well_formed(*note) ? NoteRead::read : NoteRead::damaged;
}

int write_change_note(const std::string& path, const ChangeNote& note) {
  return write_whole(path, &note, sizeof note);
}

LevelFile make_level_file(const ChangeNote& note, const std::string& pathname, std::uint32_t size,
                          const LevelDigest& digest) {
  LevelFile levels{};
  std::memcpy(&levels, &note, change_note_size);
  // This must follow the copy of the note, which puts the note's own magic in these bytes.
  std::memcpy(levels.magic, level_magic, sizeof level_magic);
  set_field(levels.pathname, pathname);
  levels.size = size;
  std::memcpy(levels.digest, digest.data(), sizeof levels.digest);
  return levels;
}

// A missing, unreadable or foreign file gives the same false, and levels may already be
// overwritten by then.
bool read_level_file(const std::string& path, const ChangeNote& note, LevelFile* levels) {
  std::unique_ptr<File> file;
  if (platform().open_read(path, &file) != rc_ok) return false;
  char bytes[level_file_size + 1];
  std::size_t have = 0;
  if (read_up_to(file.get(), bytes, sizeof bytes, &have) != rc_ok || have != level_file_size)
    return false;
  std::memcpy(levels, bytes, level_file_size);
  // Everything after the magic up to the pathname repeats the note.
  return std::memcmp(levels->magic, level_magic, sizeof level_magic) == 0 &&
         std::memcmp(bytes + 4, reinterpret_cast<const char*>(&note) + 4,
                     change_note_size - 4) == 0 &&
         std::memchr(levels->pathname, '\0', sizeof levels->pathname) != nullptr;
}

int write_level_file(const std::string& path, const LevelFile& levels) {
  return write_whole(path, &levels, sizeof levels);
}

}  // namespace qrb
