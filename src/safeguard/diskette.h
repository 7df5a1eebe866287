#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/finding.h"
#include "records/run.h"

// The archive media shared by archiving and backing up: \ARCHIVE and
// \BACKUP in the root of the archive drive (or of each ARCHIVE/BACKUP
// diskette), flat, one copy per module name; diskettes labelled with the
// package number followed by "VOL".
namespace qrb {

// With the archive drive current, makes `directory` ("\ARCHIVE" or
// "\BACKUP") current, creating it when it is missing. Ends the run when it
// can be neither made current nor created.
Ending prepare_safeguard_directory(const std::string& directory);
// What would stop prepare_safeguard_directory on the current drive: a
// directory that cannot be made current, or a file of its name where it
// would be created.
std::optional<Finding> judge_safeguard_directory(const std::string& directory);

// Whether a module of `base_size` bytes is copied onto a diskette with
// `free_bytes` free: one that would fill it exactly is not.
bool fits_on_diskette(std::uint32_t base_size, std::uint64_t free_bytes);

// The request for an ARCHIVE/BACKUP diskette in `archive_drive`, a
// question ("diskettes"): the installer waits for a key.
Finding diskette_request(const std::string& archive_drive);

// What the diskette with `free_bytes` free says of the copy of the module
// `module_name` of `base_size` bytes: nothing where it fits; "Not enough room", a question for
// another diskette, where it does not; and where the diskette is `empty` (holds no safeguard copy
// of the package), "module_too_big", which ends the run on diskettes of that size: the lines are
// what the installer prints before it asks for another all the same.
std::optional<Finding> judge_diskette_room(const std::string& module_name, std::uint32_t base_size,
                                           std::uint64_t free_bytes, bool empty);

// One module's copy onto diskettes, in the installer's order: `index` is
// the caller's, `size` the bytes the copy takes (its current size).
struct DisketteCopy {
  std::size_t index = 0;
  std::uint32_t base_size = 0;
  std::int64_t size = 0;
};
// The empty diskettes of `room` bytes free that the copies need, packed one
// after another where the installer puts them (fits_on_diskette against
// what is left, each copy taking its size rounded up to 512 bytes), and
// the copies (their indexes) that no empty diskette holds.
struct DisketteCount {
  std::uint32_t diskettes = 0;
  std::vector<std::size_t> too_big;
};
DisketteCount count_diskettes(const std::vector<DisketteCopy>& copies, std::uint64_t room);

// Asks for the fix diskette until its \module.log opens. When input has
// ended, a request made again after a wrong disk ends the run.
Ending return_fix_diskette(const std::string& fix_path);

// The path of a safeguard copy: archive drive + "\ARCHIVE\" or "\BACKUP\" +
// module name.
std::string safeguard_copy_path(const std::string& archive_drive, const std::string& directory,
                                const std::string& module_name);

// What one diskette phase says and does; archiving and backing up run the
// same diskette protocol with their own texts and copy step.
struct DiskettePhase {
  const char* heading;          // printed once, before the first prompt
  bool discard_before_wait;     // drop pending input before the key wait
  const char* drive_failure;    // %s: archive drive; ends the run
  const char* directory;        // "\ARCHIVE" or "\BACKUP"
  const char* label_failure;    // %s: volume name; the phase goes on
  bool report_before_refresh;   // "already patched" shows the manifest's name
  // Makes the safeguard copy of list record `index` onto the diskette that
  // carries `volume`, and fills the record; or ends the run.
  Ending (*copy_module)(LogRecord* record, std::size_t index, const std::string& volume,
                      const Run& run);
};

// Runs the diskette protocol over `list`: a diskette is prepared whenever
// none is ready, a module that does not fit asks for another diskette, and
// the fix diskette is asked back at the end when it sits in a removable
// drive. Keeps run->archive_diskette_ready as diskettes come and go. The
// phase stops at the first step that ends the run, with its ending.
Ending run_diskette_phase(std::vector<LogRecord>* list, const DiskettePhase& phase, Run* run);

}  // namespace qrb
