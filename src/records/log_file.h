#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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

// Reads a work copy from an open stream into *records, holding it to what
// a run writes there: every record names its module, and no package has
// more records than a manifest can name. Returns the installer's message
// for the first damage (or read failure) found, naming `file_name`, with
// *records holding the records before it; empty when the file is whole.
std::string read_work_copy(TextReader* stream, const std::string& file_name,
                           std::vector<LogRecord>* records);

}  // namespace qrb
