#include "safeguard/diskette.h"

#include <algorithm>

#include "codec/format.h"
#include "codec/log_record.h"
#include "codec/result_codes.h"
#include "host/platform.h"
#include "records/fix_state.h"
#include "records/tables.h"
#include "services/console.h"
#include "services/drive_services.h"
#include "services/prompts.h"

namespace qrb {

namespace {

Finding cannot_create(const std::string& directory) {
  return stop_finding(directory == "\\ARCHIVE" ? "archive_directory" : "backup_directory",
                      strf("Could not create %s directory. Program ended.\n", directory.c_str()));
}

}  // namespace

std::optional<Finding> judge_safeguard_directory(const std::string& directory) {
  int rc = set_current_directory(directory);
  if (rc == rc_ok) return std::nullopt;
  if (rc != rc_path_not_found)
    return stop_finding(directory == "\\ARCHIVE" ? "archive_directory" : "backup_directory",
                        strf("Could not set directory to %s. Program ended.\n",
                             directory.c_str()));
  // Missing, it is created; a file or a link of its name is in the way,
  // unless it is the directory that another run sharing the drive has
  // made since the first look.
  bool named = false;
  if (platform().has_entry(directory, &named) == rc_ok && named &&
      set_current_directory(directory) != rc_ok)
    return cannot_create(directory);
  return std::nullopt;
}

Ending prepare_safeguard_directory(const std::string& directory) {
  if (Ending ending = end_on(judge_safeguard_directory(directory)); ending.ends()) return ending;
  if (set_current_directory(directory) == rc_ok) return Ending();
  // The new directory is not made current: every copy names it in full.
  int rc = create_directory(directory);
  if (rc == rc_ok) return Ending();
  // Another run archiving to the same drive may have made it since the
  // first look: a directory that is there now serves as well.
  if (rc == rc_file_exists && set_current_directory(directory) == rc_ok) return Ending();
  return end_on(cannot_create(directory));
}

bool fits_on_diskette(std::uint32_t base_size, std::uint64_t free_bytes) {
  return base_size < free_bytes;
}

Finding diskette_request(const std::string& archive_drive) {
  return Finding{"diskettes", true,
                 strf("Place ARCHIVE/BACKUP diskette in %s drive and press any key to continue\n",
                      archive_drive.c_str()),
                 {}};
}

// A module that does not fit on a diskette that holds no copy of the
// package fits on no diskette of its size: the installer asks for another
// all the same, since a larger medium may come, but on diskettes of that
// size the run cannot finish. A copy needs more free bytes than the
// module's size: one that would fill the diskette exactly does not fit.
std::optional<Finding> judge_diskette_room(const std::string& module_name,
                                           std::uint32_t base_size, std::uint64_t free_bytes,
                                           bool empty) {
  if (fits_on_diskette(base_size, free_bytes)) return std::nullopt;
  std::string lines = strf("Not enough room on this diskette for file, %s.\n",
                           printable(module_name).c_str());
  if (!empty) return Finding{"diskette_full", true, lines, {}};
  lines += strf("The file is larger than all the free space of this diskette: it needs %llu "
                "bytes free, and the diskette has %llu.\n",
                static_cast<unsigned long long>(base_size) + 1,
                static_cast<unsigned long long>(free_bytes));
  return stop_finding("module_too_big", lines);
}

namespace {

std::uint64_t on_diskette(std::int64_t size) {
  return (static_cast<std::uint64_t>(size) + 511) / 512 * 512;
}

}  // namespace

DisketteCount count_diskettes(const std::vector<DisketteCopy>& copies, std::uint64_t room) {
  DisketteCount count;
  std::uint64_t left = 0;
  for (const DisketteCopy& copy : copies) {
    if (!fits_on_diskette(copy.base_size, room)) {
      count.too_big.push_back(copy.index);
      continue;
    }
    if (count.diskettes == 0 || !fits_on_diskette(copy.base_size, left)) {
      ++count.diskettes;
      left = room;
    }
    left -= std::min(left, on_diskette(copy.size));
  }
  return count;
}

// With input at its end nobody can change the disk any more, so a request
// that follows a wrong disk would be made again and again: end instead. The
// first request still goes on, since the right disk may already be there.
Ending return_fix_diskette(const std::string& fix_path) {
  for (bool again = false;; again = true) {
    say("Place fix diskette back in %s\n", fix_path.c_str());
    say("Hit any key when ready\n");
    if (!wait_for_key(true) && again) return Ending::with("Program ended.\n");
    if (read_test(fix_path + "\\module.log") == rc_ok) return Ending();
    say("Cannot find MODULE.LOG. This is not the fix diskette.\n");
  }
}

std::string safeguard_copy_path(const std::string& archive_drive, const std::string& directory,
                                const std::string& module_name) {
  return archive_drive + directory + "\\" + module_name;
}

namespace {

// Asks for an ARCHIVE/BACKUP diskette, prepares its safeguard directory and
// labels it. Sets *volume to the volume name that the copies onto it
// record, also when the label could not be set. `again` tells a request for
// a module that did not fit on the diskette before.
Ending prepare_diskette(const DiskettePhase& phase, const Run& run, std::int32_t pak_num,
                        bool again, std::string* volume) {
  const std::string& archive = run.archive_drive;
  say("%s", diskette_request(archive).lines.c_str());
  if (!wait_for_key(phase.discard_before_wait) && again) return Ending::with("Program ended.\n");
  if (set_default_drive(archive) != rc_ok)
    return Ending::with(strf(phase.drive_failure, archive.c_str()));
  if (Ending ending = prepare_safeguard_directory(phase.directory); ending.ends()) return ending;
  *volume = volume_name(pak_num);
  if (set_volume_label(archive, *volume) != rc_ok) say(phase.label_failure, volume->c_str());
  return Ending();
}

void report_already_patched(LogRecord* record, const DiskettePhase& phase, const Run& run) {
  if (phase.report_before_refresh) {
    say("File, %s, already patched.\n", printable(field_text(record->module_name)).c_str());
    refresh_record(run.tables.log_copy, record);
  } else {
    refresh_record(run.tables.log_copy, record);
    say("File, %s, already patched.\n", printable(field_text(record->module_name)).c_str());
  }
}

// Whether the diskette in the drive holds a safeguard copy of a module of
// the package, from this run or from an interrupted one: an empty diskette
// of its size would have that copy's room as well.
bool holds_copy_of_package(const WorkLists& work, const std::string& archive_drive) {
  for (const std::vector<LogRecord>* list : {&work.first_fix, &work.refix})
    for (const LogRecord& record : *list)
      for (const char* directory : {"\\ARCHIVE", "\\BACKUP"})
        if (read_test(safeguard_copy_path(archive_drive, directory,
                                          field_text(record.module_name))) == rc_ok)
          return true;
  return false;
}

}  // namespace

Ending run_diskette_phase(std::vector<LogRecord>* list, const DiskettePhase& phase, Run* run) {
  say("%s", phase.heading);
  std::string volume;
  bool again = false;
  // A module that does not fit on a diskette that holds no copy of the
  // package fits on no diskette of this size. The request goes on all the
  // same, since a larger medium may come.
  std::size_t q = 0;
  while (q < list->size()) {
    LogRecord* record = &(*list)[q];
    if (!run->archive_diskette_ready) {
      Ending ending = prepare_diskette(phase, *run, record->pak_num, again, &volume);
      if (ending.ends()) return ending;
    }
    again = false;
    if (is_at_new_level(run->tables, run->work.at_new_level, field_text(record->module_name))) {
      report_already_patched(record, phase, *run);
      run->archive_diskette_ready = true;
      ++q;
    } else if (std::optional<Finding> full = judge_diskette_room(
                   field_text(record->module_name), record->base_size,
                   free_space(run->archive_drive),
                   !holds_copy_of_package(run->work, run->archive_drive))) {
      say("%s", full->lines.c_str());
      run->archive_diskette_ready = false;
      again = true;
    } else {
      run->archive_diskette_ready = true;
      if (Ending ending = phase.copy_module(record, q, volume, *run); ending.ends()) return ending;
      ++q;
    }
  }
  bool fix_fixed = true;
  if (Ending ending = drive_kind(run->fix_path, &fix_fixed); ending.ends() || fix_fixed)
    return ending;
  return return_fix_diskette(run->fix_path);
}

}  // namespace qrb
