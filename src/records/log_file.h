#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "codec/log_record.h"

// The file format of the installation log LOGU001.QRB and of its work copy
// LOGU001.BAK, read the one way for the installer and qrbadm alike: a
// record count (unsigned 32-bit little-endian) followed by that many
// LogRecords, nothing else, stored through text-mode translation. What a
// run does with the records (which it keeps, how it merges them) is the
// update policy of install_log.h.
namespace qrb {

class TextReader;
class TextWriter;

// Records read in one request: 2.6 MiB, so that a log of a hundred thousand
// records takes a few dozen requests and a table grows in few steps.
constexpr std::size_t log_read_batch_records = 4096;

// Outcome of reading a log file.
enum class LogRead {
  ok,
  damaged,   // shorter than its count says; the records read are kept
  overlong,  // more follows its count's records; those records are kept
};

// Reads every record of a log stream into *records (emptied first); *count
// receives the count the file announces. Never reserves room for more
// records than the file can hold.
LogRead read_log_records(TextReader* stream, std::vector<LogRecord>* records,
                         std::uint32_t* count);
// The message for a log file that is shorter than its count, naming it.
std::string damaged_log_message(const std::string& file_name, std::size_t records_read,
                                std::uint32_t count);
// The message for one that holds more than its count's records.
std::string overlong_log_message(const std::string& file_name, std::uint32_t count);

// The message for a log file that cannot be opened or read, naming it.
std::string unreadable_log_message(const std::string& file_name, int rc);

// What a reader holds a log file to.
enum class LogPolicy {
  log,        // the installation log: its count's records, nothing more
  work_copy,  // a work copy as a run writes it: also every record names its
              // module, and no package has more records than a manifest
              // can name
};

// The one reader of the format: the count, then the records a batch at a
// time, then the check that nothing follows them. The first damage found
// (a short file, a read failure, a tail beyond the count, a record the
// policy refuses) stops the reading and is kept as the installer's message
// naming the file; the records before it have been delivered, and none
// after it.
class LogFileReader {
 public:
  LogFileReader(TextReader* stream, std::string file_name, LogPolicy policy);

  // Reads the record count; false on damage.
  bool read_count();
  std::uint32_t count() const { return count_; }
  // Records delivered so far.
  std::uint32_t delivered() const { return delivered_; }
  bool all_delivered() const { return delivered_ >= count_; }

  // Reads up to `max` of the next records into `out`; returns how many
  // were delivered. Fewer than asked, where as many remained, means damage.
  std::size_t read_batch(LogRecord* out, std::size_t max);

  // After the last record: damage when more follows or the stream failed.
  // True when the file was whole.
  bool finish();

  bool damaged() const { return !damage_.empty(); }
  const std::string& damage() const { return damage_; }
  // The damage as LogRead (ok while there is none).
  LogRead outcome() const { return outcome_; }

 private:
  void fail(LogRead outcome, std::string message);

  TextReader* stream_;
  std::string file_name_;
  LogPolicy policy_;
  std::uint32_t count_ = 0;
  std::uint32_t delivered_ = 0;
  std::string damage_;
  LogRead outcome_ = LogRead::ok;
  std::unordered_map<std::int32_t, std::size_t> per_package_;
};

// Writes a log file's record count and its records.
void write_log_count(TextWriter* out, std::size_t count);
void write_log_records(TextWriter* out, const LogRecord* records, std::size_t n);

// Puts a log of `records`, followed by `more` when given, in place of the
// file at `path` in one step; the result code of the first failure.
int replace_log_file(const std::string& path, const std::vector<LogRecord>& records,
                     const LogRecord* more = nullptr);

// Reads a work copy from an open stream into *records, holding it to what
// a run writes there: every record names its module, and no package has
// more records than a manifest can name. Returns the installer's message
// for the first damage (or read failure) found, naming `file_name`, with
// *records holding the records before it; empty when the file is whole.
std::string read_work_copy(TextReader* stream, const std::string& file_name,
                           std::vector<LogRecord>* records);

}  // namespace qrb
