#include "records/log_file.h"

#include <algorithm>
#include <unordered_map>

#include "codec/format.h"
#include "codec/manifest.h"
#include "codec/result_codes.h"
#include "services/text_stream.h"

namespace qrb {
LogRead read_log_records(TextReader* stream, std::vector<LogRecord>* records,
                         std::uint32_t* count) {
  records->clear();
  *count = 0;
  if (stream->read(count, sizeof *count) != sizeof *count) {
    *count = 0;
    return LogRead::damaged;
  }
  std::uint64_t stored = 0;
  if (stream->stored_size(&stored) == rc_ok)
    records->reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*count, stored / log_record_size)));
  // Records go straight into the room reserved for them, a batch at a time;
  // a short read keeps the whole records it brought. Past that room (the
  // file's size unknown, or too small for the count) they come one by one,
  // so that a count the file cannot hold allocates nothing more.
  while (records->size() < *count) {
    std::size_t have = records->size();
    if (records->capacity() == have) {
      LogRecord record;
      if (stream->read(&record, sizeof record) != sizeof record) return LogRead::damaged;
      records->push_back(record);
      continue;
    }
    std::size_t want = std::min<std::size_t>({log_read_batch_records, *count - have,
                                              records->capacity() - have});
    records->resize(have + want);
    std::size_t got = stream->read(records->data() + have, want * sizeof(LogRecord));
    records->resize(have + got / sizeof(LogRecord));
    if (got != want * sizeof(LogRecord)) return LogRead::damaged;
  }
  // A count below the records the file holds would have the next rewrite
  // drop the rest, so such a log is damaged too.
  char more = 0;
  if (stream->read(&more, 1) != 0) return LogRead::overlong;
  return stream->failed() ? LogRead::damaged : LogRead::ok;
}

std::string damaged_log_message(const std::string& file_name, std::size_t records_read,
                                std::uint32_t count) {
  if (records_read == 0 && count == 0)
    return strf("%s is damaged: it ends before its record count. Program ended.\n",
                file_name.c_str());
  return strf("%s is damaged: it ends after %u of its %u records. Program ended.\n",
              file_name.c_str(), static_cast<unsigned>(records_read), count);
}

std::string overlong_log_message(const std::string& file_name, std::uint32_t count) {
  return strf("%s is damaged: it holds more than its %u records. Program ended.\n",
              file_name.c_str(), count);
}

std::string unreadable_log_message(const std::string& file_name, int rc) {
  return strf("%s cannot be read (error %d). Program ended.\n", file_name.c_str(), rc);
}

// A work copy holds the records of the runs that wrote it, one package's
// modules at a time, so a package can have no more records in it than a
// manifest can name, and every record names its module. Anything else is
// damage: it is read a record at a time and given up at the first sign of
// it, so that a file of a gigabyte of empty records costs a read, not the
// room to hold it.
std::string read_work_copy(TextReader* stream, const std::string& file_name,
                           std::vector<LogRecord>* records) {
  records->clear();
  std::uint32_t count = 0;
  if (stream->read(&count, sizeof count) != sizeof count)
    return stream->failed() ? unreadable_log_message(file_name, stream->result())
                            : damaged_log_message(file_name, 0, 0);
  std::unordered_map<std::int32_t, std::size_t> per_package;
  for (std::uint32_t i = 0; i < count; ++i) {
    LogRecord record;
    if (stream->read(&record, sizeof record) != sizeof record)
      return stream->failed() ? unreadable_log_message(file_name, stream->result())
                              : damaged_log_message(file_name, i, count);
    if (record.module_name[0] == '\0')
      return strf("%s is damaged: its record %u names no module. Program ended.\n",
                  file_name.c_str(), i + 1);
    if (++per_package[record.pak_num] > manifest_max_entries)
      return strf("%s is damaged: it holds more than %d records of package %d. Program ended.\n",
                  file_name.c_str(), static_cast<int>(manifest_max_entries), record.pak_num);
    records->push_back(record);
  }
  char more = 0;
  if (stream->read(&more, 1) != 0) return overlong_log_message(file_name, count);
  if (stream->failed()) return unreadable_log_message(file_name, stream->result());
  return {};
}

}  // namespace qrb
