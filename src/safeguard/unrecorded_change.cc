/*
 * Guards a module change against a run that dies halfway. note_change stores the module's size and
 * digest in a level file and then a change note on the target drive; clear_change_note removes
 * both, note first, once the change is recorded. At the next start load_change_note judges a note
 * left behind and either deletes it, ends the run or keeps it in ChangeNotes::interrupted. The two
 * judge functions for first fixes and re-fixes then compare module and safeguard copy with the
 * kept level, and their callers restore the base, keep the earlier backup or end the run.
 */
#include "safeguard/unrecorded_change.h"

#include <cstring>
#include <memory>
#include <optional>

#include "codec/letter_case.h"
#include "codec/level_digest.h"
#include "codec/log_record.h"
#include "codec/result_codes.h"
#include "records/fix_state.h"
#include "host/platform.h"
#include "records/tables.h"
#include "safeguard/change_note.h"
#include "safeguard/diskette.h"
#include "services/console.h"
#include "services/drive_services.h"
#include "services/file_services.h"
#include "services/warnings.h"

namespace qrb {

namespace {


// The flow has to match as well as package and module, because a first fix keeps the old level in
// the archive copy and a re-fix in the backup: a note of one flow says nothing about the other's
// copy. A null `interrupted` matches no record.
bool names_interrupted_change(const InterruptedChange* interrupted, const LogRecord& record,
                              Flow flow) {
  return interrupted && interrupted->note.flow == static_cast<char>(flow) &&
         interrupted->note.pak_num == record.pak_num &&
         equal_folded(field_text(interrupted->note.module_name), field_text(record.module_name));
}

bool records_note(const LogRecord& record, const ChangeNote& note) {
  return record.pak_num == note.pak_num &&
         equal_folded(field_text(record.module_name), field_text(note.module_name));
}

// Its module's record of its package stands in LOGU001.BAK, or its package
// in the log: the crash came after the record and before the note went.
bool change_is_recorded(const Installation& tables, const ChangeNote& note) {
  // Either source is enough. The first loop looks for this very module; the second takes the
  // package number alone, so a package in the log settles the note whichever of its modules it
  // names.
  for (const LogRecord& record : tables.log_copy)
    if (records_note(record, note)) return true;
  for (std::int32_t pak_num : tables.install_log_pak_nums)
    if (pak_num == note.pak_num) return true;
  return false;
}

// The first manifest entry speaks for the whole manifest. An empty manifest gives 0, which does
// not match the number of a real package's note.
std::int32_t package_of_run(const Installation& tables) {
  return tables.manifest_header.entry_count > 0 ? tables.manifest_entries[0].pak_num : 0;
}

// Deletes the note or its level file; `why` tells why it may go ("was
// recorded"). One that cannot be deleted ends the run, to be deleted by the
// next.
Ending delete_note(const std::string& path, const std::string& module_name, const char* why) {
  int rc = delete_file(path);
  // A file or directory that is already gone counts as deleted, so callers need not test for the
  // file first and a repeated clean-up does not end the run.
  if (rc == rc_ok || rc == rc_file_not_found || rc == rc_path_not_found) return Ending();
  Ending ending = Ending::with(strf("The module %s %s, but %s could not be deleted (%s).\n",
                                    module_name.c_str(), why, path.c_str(),
                                    error_words(rc).c_str()));
  ending.then_hint(path).then("The next run deletes it. Program ended.\n");
  return ending;
}

// A level file that stands beside no note of its own (a crash came between
// the two) says nothing: it goes, and where it cannot, the next note
// replaces it.
void discard_stray_level_file(const std::string& target_drive) {
  std::int64_t size = 0;
  if (file_size(level_file_path(target_drive), &size) == 0)
    delete_file(level_file_path(target_drive));
}

// The size and digest of the file at `path`; false when it cannot be read
// to its end (*rc: the result code).
bool digest_file(const std::string& path, std::uint32_t* size, LevelDigest* digest, int* rc) {
  std::unique_ptr<File> file;
  if (*rc = platform().open_read(path, &file); *rc != rc_ok) return false;
  LevelDigester digester;
  // Counted in 64 bits so that the limit below can be tested before the total is narrowed to the
  // 32-bit size; a file of 4,294,967,296 bytes would otherwise be noted with size 0.
  std::uint64_t total = 0;
  char buf[1 << 16];
  for (;;) {
    std::size_t got = 0;
    if (*rc = file->read(buf, sizeof buf, &got); *rc != rc_ok) return false;
    if (got == 0) break;
    digester.update(buf, got);
    total += got;
  }
  // A file too large for the 32-bit size fails here with *rc still rc_ok. note_change excuses only
  // the not-found codes, so it ends the run for such a module instead of going on without a level.
  if (total > 0xFFFFFFFFu) return false;
  *size = static_cast<std::uint32_t>(total);
  *digest = digester.finish();
  return true;
}

// True when `path` holds exactly the level that `levels` keeps.
bool holds_level(const std::string& path, const LevelFile& levels) {
  // A file that is missing or cannot be read gives the same answer as one with other content, so
  // callers treat an absent copy as one that does not hold the level. Both size and digest must
  // agree.
  std::uint32_t size = 0;
  LevelDigest digest{};
  int rc = rc_ok;
  return digest_file(path, &size, &digest, &rc) && size == levels.size &&
         std::memcmp(digest.data(), levels.digest, sizeof levels.digest) == 0;
}

// Takes the directory from the level file, not from the manifest, so the module is looked for
// where the interrupted run was changing it.
std::string module_of_level_file(const std::string& target_drive, const LevelFile& levels) {
  return module_path(target_drive, field_text(levels.pathname), field_text(levels.module_name));
}

}  // namespace

// Withdraws this run's own note when its module still has the level from before, so that the next
// run has nothing to settle. The standing note is forgotten in any case. Failures are not
// reported: a note that stays is judged again by load_change_note.
void leave_note_of_unchanged_module(ChangeNotes* notes) {
  const std::optional<ChangeNotes::Standing> standing = notes->standing;
  notes->standing.reset();
  if (!standing || !standing->levels || !holds_level(standing->module, *standing->levels)) return;
  const std::string path = change_note_path(standing->target_drive);
  ChangeNote found{};
  int rc = rc_ok;
  // The note on disk must be byte for byte the one this run wrote, so that a different note is
  // left alone. The level file goes only after the note is gone, since judge_change_note needs it
  // to find the module unchanged.
  if (read_change_note(path, &found, &rc) == NoteRead::read &&
      std::memcmp(&found, &standing->note, change_note_size) == 0 && delete_file(path) == rc_ok)
    delete_file(level_file_path(standing->target_drive));
}

namespace {

// The module's directory, from its path: the patch step copies the patch
// file there.
std::string directory_of(const std::string& module) {
  // Keeps the trailing backslash, so a file name can be appended directly: C:\QRB\A.DLL gives
  // C:\QRB\. A path without a backslash gives an empty string.
  std::size_t at = module.find_last_of('\\');
  return at == std::string::npos ? std::string() : module.substr(0, at + 1);
}

// Compares the size only, so it is a hint and not proof of the new level. A module that is not in
// the manifest or cannot be measured counts as not changed.
bool has_new_level_size(const Installation& tables, const LogRecord& record,
                        const std::string& module) {
  int index = find_manifest_entry(tables, field_text(record.module_name));
  std::int64_t size = 0;
  return index >= 0 && file_size(module, &size) == 0 && size == level_size(tables, index);
}

}  // namespace

bool shows_change_of_package(const Installation& tables, const LogRecord& record,
                             const std::string& module, const std::string& fix_path) {
  // Without a patch the fix carries the whole module, so equal content shows the change directly.
  if (record.apply_patch != 'Y')
    return same_content(module, fix_path + "\\" + field_text(record.module_name));
  // A patched module has no finished counterpart to compare with here. Two signs must therefore
  // agree: the module has the size of the new level, and the patch file beside it is identical to
  // the one on the fix path.
  std::string patchname = field_text(record.patchname);
  return has_new_level_size(tables, record, module) &&
         same_content(directory_of(module) + patchname, fix_path + "\\" + patchname);
}

NoteVerdict judge_change_note(const Installation& tables, const ChangeNote& note,
                              const std::string& target_drive) {
  // The order of the tests matters. A recorded or unchanged module makes the note harmless
  // whichever package wrote it, so both are settled before the package is compared; otherwise an
  // outdated note of another package would stop the run.
  if (change_is_recorded(tables, note)) return NoteVerdict::recorded;
  LevelFile levels{};
  if (read_level_file(level_file_path(target_drive), note, &levels) &&
      holds_level(module_of_level_file(target_drive, levels), levels))
    return NoteVerdict::unchanged;
  // The package number alone is not enough: a note for a module that this manifest does not list
  // could not be completed by this run, so it too is answered as another package's.
  if (note.pak_num != package_of_run(tables) ||
      find_manifest_entry(tables, field_text(note.module_name)) < 0)
    return NoteVerdict::other_package;
  return NoteVerdict::this_package;
}

std::optional<Finding> judge_found_note(NoteRead read, int rc, const ChangeNote& note,
                                        NoteVerdict verdict, const std::string& path) {
  // A damaged note ends the run whatever the verdict says, because its fields cannot tell which
  // module was being changed.
  if (read == NoteRead::damaged) {
    Finding found = stop_finding(
        "change_note_damaged",
        strf("The change note %s is damaged or cannot be read (%s).\n", path.c_str(),
             error_words(rc).c_str()) +
            "Cannot install fix. Program ended.\n");
    found.hint_path = path;
    return found;
  }
  if (read != NoteRead::read || verdict != NoteVerdict::other_package) return std::nullopt;
  return stop_finding(
      "change_note_of_other_package",
      strf("An interrupted installation of PJ0%d was changing %s and did not record it.\n",
           note.pak_num, printable(field_text(note.module_name)).c_str()) +
          "Install that fix again to complete it. Program ended.\n");
}

// The levels stay empty when no level file belonging to this note can be read. The note still
// counts then, and the judge functions fall back on comparing the package's own files.
InterruptedChange take_change_note(const ChangeNote& note, const std::string& target_drive) {
  InterruptedChange taken{note, std::nullopt};
  LevelFile levels{};
  if (read_level_file(level_file_path(target_drive), note, &levels)) taken.levels = levels;
  return taken;
}

Ending load_change_note(const Installation& tables, const std::string& target_drive,
                        ChangeNotes* notes) {
  notes->interrupted.reset();
  std::string path = change_note_path(target_drive);
  ChangeNote note{};
  int rc = rc_ok;
  NoteRead read = read_change_note(path, &note, &rc);
  if (read == NoteRead::none) {
    discard_stray_level_file(target_drive);
    return Ending();
  }
  // A damaged note is not judged, as its fields mean nothing. The verdict given for it is only a
  // filler: judge_found_note ends the run on the damage before the verdict is used.
  NoteVerdict verdict = read == NoteRead::read ? judge_change_note(tables, note, target_drive)
                                               : NoteVerdict::this_package;
  if (Ending ending = end_on(judge_found_note(read, rc, note, verdict, path)); ending.ends())
    return ending;
  std::string name = field_text(note.module_name);
  if (verdict == NoteVerdict::recorded || verdict == NoteVerdict::unchanged) {
    const char* why = verdict == NoteVerdict::recorded ? "was recorded" : "was not changed";
    if (Ending ending = delete_note(path, name, why); ending.ends()) return ending;
    discard_stray_level_file(target_drive);
    return Ending();
  }
  // The note stays on disk here. It goes on protecting the module until note_change writes a new
  // one or clear_change_note deletes it, so a second interruption before that loses nothing.
  notes->interrupted = take_change_note(note, target_drive);
  if (!notes->interrupted->levels) discard_stray_level_file(target_drive);
  return Ending();
}

namespace {

Ending end_unless_written(int rc, const std::string& path, const std::string& module_name) {
  if (rc == rc_ok) return Ending();
  Ending ending = Ending::with(strf("Could not write %s (%s) before changing %s. Program ended.\n",
                                    path.c_str(), error_words(rc).c_str(),
                                    printable(module_name).c_str()));
  ending.then_hint(path);
  return ending;
}

}  // namespace

// Must run before the first byte of the module changes, since the level is measured from the
// module as it stands. A resumed change reuses the level kept by the interrupted run, because
// measuring again could take a half-changed module for the old level.
Ending note_change(const LogRecord& record, const std::string& target_drive, Flow flow,
                   ChangeNotes* notes) {
  std::string name = field_text(record.module_name);
  std::string module = module_path(target_drive, record);
  ChangeNote note = make_change_note(record.pak_num, name, flow);
  std::optional<LevelFile> levels;
  std::string pathname = field_text(record.pathname);
  const InterruptedChange* interrupted = notes->interrupted ? &*notes->interrupted : nullptr;
  if (!names_interrupted_change(interrupted, record, flow)) {
    // The module is still at its level from before: it is the one to keep.
    std::uint32_t size = 0;
    LevelDigest digest{};
    int rc = rc_ok;
    // A module that is not there yet (a re-fix restores its base level
    // into the directory of the manifest, while the module lay elsewhere)
    // has no level to keep.
    if (digest_file(module, &size, &digest, &rc)) {
      levels = make_level_file(note, pathname, size, digest);
    } else if (rc != rc_file_not_found && rc != rc_path_not_found) {
      // Any other read failure ends the run while the module is still untouched, since a later run
      // could not tell its old level.
      return Ending::with(strf("Could not read %s (error %d) before changing it. Program ended.\n",
                               printable(module).c_str(), rc));
    }
  } else if (interrupted->levels) {
    // The interrupted run may have changed the module already: its level
    // from before is the one that run kept.
    levels = *interrupted->levels;
    // Size and digest stay those of the interrupted run; only the directory is renewed, so that
    // module_of_level_file finds the module where this run changes it.
    set_field(levels->pathname, pathname);
  }
  // A resumed change whose note kept no level goes on as it was noted.
  if (levels) {
    // The level file goes first. A crash between the two writes then leaves a level file without
    // its note, which the next run discards, and not a new note whose level is missing.
    Ending ending = end_unless_written(write_level_file(level_file_path(target_drive), *levels),
                                       level_file_path(target_drive), name);
    if (ending.ends()) return ending;
  }
  if (Ending ending = end_unless_written(write_change_note(change_note_path(target_drive), note),
                                         change_note_path(target_drive), name);
      ending.ends())
    return ending;
  // Set only when everything is on disk; leave_note_of_unchanged_module and clear_change_note rely
  // on it to know what this run wrote.
  notes->standing = ChangeNotes::Standing{target_drive, module, note, levels};
  return Ending();
}

Ending clear_change_note(const LogRecord& record, const std::string& target_drive,
                         ChangeNotes* notes) {
  std::string name = field_text(record.module_name);
  // Belongs after the module's record is written, as the note is the only trace of the change
  // until then. If the level file cannot be deleted afterwards, the run ends with the note already
  // gone, and the next run discards the leftover.
  if (Ending ending = delete_note(change_note_path(target_drive), name, "was recorded");
      ending.ends())
    return ending;
  if (notes->standing && notes->standing->levels)
    if (Ending ending = delete_note(level_file_path(target_drive), name, "was recorded");
        ending.ends())
      return ending;
  notes->standing.reset();
  return Ending();
}

UnrecordedChange judge_first_fix_module(const Installation& tables,
                                        const InterruptedChange* interrupted,
                                        const LogRecord& record, const std::string& module,
                                        const std::string& archive_copy,
                                        const std::string& fix_path) {
  if (!names_interrupted_change(interrupted, record, Flow::first_fix))
    return UnrecordedChange::none;
  // For example, a module noted at 40,000 bytes and found at 41,000 no longer holds its level. If
  // the archive copy has the 40,000 bytes and the same digest, the base can come back from it; if
  // not, the answer is copy_lacks_level and the run must not overwrite anything.
  if (interrupted->levels) {
    if (holds_level(module, *interrupted->levels)) return UnrecordedChange::none;
    return holds_level(archive_copy, *interrupted->levels) ? UnrecordedChange::copy_holds_level
                                                           : UnrecordedChange::copy_lacks_level;
  }
  // A note that kept no level: the package's own files tell the change.
  if (open_test(archive_copy) != rc_ok) return UnrecordedChange::none;
  std::int64_t size = 0;
  if (file_size(archive_copy, &size) != 0) return UnrecordedChange::none;
  // With no kept level, the recorded base size is the only check on the archive copy; a base_size
  // of 0 accepts any size.
  if (record.base_size != 0 && size != static_cast<std::int64_t>(record.base_size))
    return UnrecordedChange::none;
  // A module that differs from its archive copy is not enough: without signs of this package's
  // change, the difference may have another cause, and copying the base over it would destroy that
  // state.
  if (same_content(module, archive_copy) ||
      !shows_change_of_package(tables, record, module, fix_path))
    return UnrecordedChange::none;
  return UnrecordedChange::copy_holds_level;
}

Finding unrecorded_change_without_base(const std::string& module, const std::string& archive_copy) {
  return stop_finding("unrecorded_change_without_base",
                      strf("File %s was changed by an interrupted installation, and %s does "
                           "not hold its base level.\n",
                           printable(module).c_str(), printable(archive_copy).c_str()) +
                          "Nothing is copied over it. Program ended.\n");
}

Ending restore_unrecorded_change(const Installation& tables, const ChangeNotes& notes,
                                 const LogRecord& record,
                                 const std::string& module, const std::string& archive_copy,
                                 const std::string& fix_path, bool* restored) {
  *restored = false;
  // The note is left in place after a restore. If the run dies again, the module is found at its
  // kept level and the note is dropped as unchanged.
  UnrecordedChange change =
      judge_first_fix_module(tables, notes.interrupted ? &*notes.interrupted : nullptr, record, module, archive_copy, fix_path);
  if (change == UnrecordedChange::none) return Ending();
  if (change == UnrecordedChange::copy_lacks_level)
    return end_on(unrecorded_change_without_base(module, archive_copy));
  say("File %s was changed by an interrupted installation; its base level comes back from %s.\n",
      printable(module).c_str(), printable(archive_copy).c_str());
  if (int rc = copy_file(archive_copy, module); rc != rc_ok)
    return Ending::with(copy_failure_cause_text(rc, archive_copy, module) +
                        strf("Could not restore base QRB 2.1 file, %s, to your system.\n",
                             printable(archive_copy).c_str()) +
                        "Program ended.\n");
  *restored = true;
  return Ending();
}

UnrecordedChange judge_refix_module(const Installation& tables,
                                    const InterruptedChange* interrupted, const LogRecord& record,
                                    const std::string& module, const std::string& backup_copy,
                                    const std::string& archived_base, const std::string& fix_path) {
  if (!names_interrupted_change(interrupted, record, Flow::refix)) return UnrecordedChange::none;
  bool kept = false;
  if (interrupted->levels) {
    if (holds_level(module, *interrupted->levels)) return UnrecordedChange::none;
    kept = holds_level(backup_copy, *interrupted->levels);
  } else {
    // A note that kept no level: the package's own files tell the change.
    bool there = open_test(backup_copy) == rc_ok;
    if (there && same_content(module, backup_copy)) return UnrecordedChange::none;
    // A re-fix by patch first puts the base level back and then patches it. A module equal to its
    // archived base was thus caught between the two steps: it shows nothing of the package's
    // change yet, but has already lost the level it had before.
    bool restored = record.apply_patch == 'Y' && !archived_base.empty() &&
                    same_content(module, archived_base);
    if (!restored && !shows_change_of_package(tables, record, module, fix_path))
      return UnrecordedChange::none;
    // Nothing is left to check the backup against, so its being there and differing from the
    // module has to do.
    kept = there;
  }
  return kept ? UnrecordedChange::copy_holds_level : UnrecordedChange::copy_lacks_level;
}

Finding unrecorded_change_without_backup(const std::string& module,
                                         const std::string& backup_copy) {
  return stop_finding("unrecorded_change_without_backup",
                      strf("File %s was changed by an interrupted installation, and its backup "
                           "%s does not hold the level it had before.\n",
                           printable(module).c_str(), printable(backup_copy).c_str()) +
                          "Nothing is copied over it. Program ended.\n");
}

Ending keeps_earlier_backup(const Installation& tables, const ChangeNotes& notes,
                            const LogRecord& record,
                            const std::string& module, const std::string& backup_copy,
                            const std::string& archived_base, const std::string& fix_path,
                            bool* keep) {
  // *keep tells the caller that the backup already holds the level from before. Backing up again
  // would put the changed module over the only copy of that level.
  UnrecordedChange change =
      judge_refix_module(tables, notes.interrupted ? &*notes.interrupted : nullptr, record, module, backup_copy, archived_base,
                         fix_path);
  *keep = change == UnrecordedChange::copy_holds_level;
  if (change != UnrecordedChange::copy_lacks_level) return Ending();
  // The module is past its level from before, and the one copy of that
  // level is not where the interrupted run put it: a copy of the module
  // now would take its place in the record.
  return end_on(unrecorded_change_without_backup(module, backup_copy));
}

}  // namespace qrb
