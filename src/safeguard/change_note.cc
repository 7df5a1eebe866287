#include "safeguard/change_note.h"

#include <cstring>
#include <memory>

#include "codec/log_record.h"
#include "codec/result_codes.h"
#include "host/platform.h"

namespace qrb {

namespace {

constexpr char note_magic[4] = {'Q', 'C', 'H', 'G'};

bool is_not_found(int rc) {
  return rc == rc_file_not_found || rc == rc_path_not_found || rc == rc_open_failed;
}

bool well_formed(const ChangeNote& note) {
  return std::memcmp(note.magic, note_magic, sizeof note_magic) == 0 &&
         (note.flow == static_cast<char>(Flow::first_fix) ||
          note.flow == static_cast<char>(Flow::refix)) &&
         note.module_name[0] != '\0';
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
  for (;;) {
    std::size_t got = 0;
    *rc = file->read(bytes + have, sizeof bytes - have, &got);
    if (*rc != rc_ok) return NoteRead::damaged;
    if (got == 0 || (have += got) == sizeof bytes) break;
  }
  if (have != change_note_size) return NoteRead::damaged;
  std::memcpy(note, bytes, change_note_size);
  return well_formed(*note) ? NoteRead::read : NoteRead::damaged;
}

int write_change_note(const std::string& path, const ChangeNote& note) {
  std::unique_ptr<File> file;
  int rc = platform().open_replace(path, &file);
  if (rc == rc_ok) rc = file->write(&note, sizeof note);
  if (rc == rc_ok) rc = file->commit();
  return rc;
}

}  // namespace qrb
