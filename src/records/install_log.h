#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec/log_record.h"
#include "records/log_file.h"
#include "records/finding.h"

// The installation log \QRB\INSTALL\LOGU001.QRB and its work copy
// LOGU001.BAK on the target drive. Both files are a record count (unsigned
// 32-bit little-endian) followed by that many LogRecords, nothing else,
// stored through text-mode translation. Records are in chronological order.
namespace qrb {

class TextReader;
struct Installation;

// Opens the log file at `path` for reading: true when it opened, false when
// no entry of its name is there (a system never fixed, or no run left a
// work copy). Any other failure, such as a directory, a link that leads
// nowhere or a file it may not read, ends the run with a message naming
// `path`. *opened tells which.
Ending open_log_file(const std::string& path, std::unique_ptr<TextReader>* stream, bool* opened);

// Where the records of LOGU001.QRB stand in the file as read at the start
// of the run: the final update carries them over from there.
struct InstallLogFile {
  bool present = false;
  std::uint32_t count = 0;           // records in the file
  std::uint64_t stored_size = 0;     // the file's size as read
  std::uint64_t records_offset = 0;  // stored bytes before the first record
  std::uint64_t records_end = 0;     // stored bytes up to the end of the last record
};

// Reads LOGU001.QRB from an open stream into the InstallLog records, and
// where they stand into *read. On
// damage the run ends with a message naming the file. (Every reader of a
// log file ends the same way on damage: going on would judge modules from
// a log that lost records.)
Ending read_install_log(TextReader* stream, const std::string& file_name, Installation* tables,
                        InstallLogFile* read);

// Reads the log work copy at `path` into *log_copy. *found is
// false, with the records as they were, when there is none (open_log_file);
// on damage, or when it cannot be read, the run ends with a message naming
// `path`. A work copy is damaged when it is shorter or longer than its
// count, when one of its records names no module, or when it holds more
// records of one package than a manifest can name; it is read record by
// record and never held beyond its first damaged record.
Ending load_log_copy(const std::string& path, std::vector<LogRecord>* log_copy, bool* found);

// Adds `record` at the end of LOGU001.BAK, rewriting it atomically from
// *log_copy, which takes the record once it stands. When
// the file cannot be written the run ends, saying so: a module that was
// changed must never go unrecorded.
Ending append_log_record(const LogRecord& record, const std::string& target_drive,
                         std::vector<LogRecord>* log_copy);

// Merges LOGU001.QRB, as `read` found it (nothing when it was not there),
// and LOGU001.BAK into a new LOGU001.QRB, put in place
// atomically, then deletes LOGU001.BAK and prints
// "Fix successfully applied.\n". Records of LOGU001.BAK that already stand
// in LOGU001.QRB are not added twice. A failure is reported and leaves
// LOGU001.QRB as it was and LOGU001.BAK with the run's records.
Ending update_install_log(const std::string& target_drive, const InstallLogFile& read,
                          const Installation& tables);

// Makes `drive` current and its \qrb\install the current directory, ending
// the run with its message when the drive or \qrb cannot be selected.
// A missing \qrb\install is created for an install and ends a listing.
// Nothing later relies on what this made current: the installer's files
// are named in full (installer_file_path).
enum class MissingInstallDirectory { create, end };
Ending select_install_directory(const std::string& drive, MissingInstallDirectory missing);
// What stops select_install_directory: a drive that cannot be made current,
// no \qrb, or, for a listing, no \qrb\install.
std::optional<Finding> judge_install_directory(const std::string& drive,
                                               MissingInstallDirectory missing);

// Lists the log of `drive` (the one-argument mode).
Ending list_install_log(const std::string& drive);

// True when `work` is not empty and each of its records already stands,
// byte for byte, in `log`: a LOGU001.BAK left behind by an update that was
// interrupted after LOGU001.QRB had been replaced.
bool log_copy_already_merged(const std::vector<LogRecord>& log,
                             const std::vector<LogRecord>& work);

}  // namespace qrb
