#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The archive media shared by archiving and backing up: \ARCHIVE and
// \BACKUP in the root of the archive drive (or of each ARCHIVE/BACKUP
// diskette), flat, one copy per module name; diskettes labelled with the
// package number followed by "VOL".
namespace qrb {

struct LogRecord;

// With the archive drive current, makes `directory` ("\ARCHIVE" or
// "\BACKUP") current, creating it when it is missing. Ends the program when
// it can be neither made current nor created.
void prepare_safeguard_directory(const std::string& directory);

// Asks for the fix diskette until its \module.log opens. When input has
// ended, a request made again after a wrong disk ends the program.
void return_fix_diskette(const std::string& fix_path);

// The path of a safeguard copy: archive drive + "\ARCHIVE\" or "\BACKUP\" +
// module name.
std::string safeguard_copy_path(const std::string& archive_drive, const std::string& directory,
                                const std::string& module_name);

// Prints a warning banner: `blanks` blanks, "**WARNING**" and a newline.
void say_warning_banner(int blanks);

// Before a copy's failure message, one line naming the cause where the
// result code `rc` of copy_file(from, to) tells it: no space left on the
// target's drive, or a target that is the source itself. Nothing otherwise.
void say_copy_failure_cause(int rc, const std::string& from, const std::string& to);

// Before the message that a module cannot be opened, one line naming the
// cause where open_test's result `rc` tells more than the message: 5 for a
// directory, FIFO or device under the module's name (or a file this user
// may not read), which the message would call a file in use.
void say_open_failure_cause(int rc, const std::string& path);

// The drives of one run, the three command-line arguments as typed.
struct RunDrives {
  const std::string& fix_path;
  const std::string& target_drive;
  const std::string& archive_drive;
};

// What one diskette phase says and does; archiving and backing up run the
// same diskette protocol with their own texts and copy step.
struct DiskettePhase {
  const char* heading;          // printed once, before the first prompt
  bool discard_before_wait;     // drop pending input before the key wait
  const char* drive_failure;    // %s: archive drive; ends the program
  const char* directory;        // "\ARCHIVE" or "\BACKUP"
  const char* label_failure;    // %s: volume name; the phase goes on
  bool report_before_refresh;   // "already patched" shows the manifest's name
  // Makes the safeguard copy of list record `index` onto the diskette that
  // carries `volume`, and fills the record.
  void (*copy_module)(LogRecord* record, std::size_t index, const std::string& volume,
                      const RunDrives& drives);
};

// Runs the diskette protocol over `list`: a diskette is prepared whenever
// none is ready, a module that does not fit asks for another diskette, and
// the fix diskette is asked back at the end when it sits in a removable
// drive.
void run_diskette_phase(std::vector<LogRecord>* list, const DiskettePhase& phase,
                        const RunDrives& drives);

}  // namespace qrb
