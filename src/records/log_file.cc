#include "records/log_file.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <unordered_map>

#include "codec/format.h"
#include "codec/manifest.h"
#include "codec/result_codes.h"
#include "services/console.h"
#include "services/text_stream.h"

namespace qrb {
LogFileReader::LogFileReader(TextReader* stream, std::string file_name, LogPolicy policy)
    : stream_(stream), file_name_(std::move(file_name)), policy_(policy) {}

void LogFileReader::fail(LogRead outcome, std::string message) {
  if (damaged()) return;
  outcome_ = outcome;
  damage_ = std::move(message);
}

bool LogFileReader::read_count() {
  if (stream_->read(&count_, sizeof count_) == sizeof count_) return true;
  count_ = 0;
  fail(LogRead::damaged, stream_->failed() ? unreadable_log_message(file_name_, stream_->result())
                                           : damaged_log_message(file_name_, 0, 0));
  return false;
}

std::size_t LogFileReader::read_batch(LogRecord* out, std::size_t max) {
  if (damaged()) return 0;
  std::size_t want = std::min<std::size_t>(max, count_ - delivered_);
  std::size_t got = stream_->read(out, want * sizeof(LogRecord)) / sizeof(LogRecord);
  if (policy_ == LogPolicy::work_copy) {
    for (std::size_t i = 0; i < got; ++i) {
      std::uint32_t number = delivered_ + static_cast<std::uint32_t>(i) + 1;
      if (out[i].module_name[0] == '\0') {
        fail(LogRead::damaged, strf("%s is damaged: its record %u names no module. Program ended.\n",
                                    file_name_.c_str(), number));
      } else if (++per_package_[out[i].pak_num] > manifest_max_entries) {
        fail(LogRead::damaged,
             strf("%s is damaged: it holds more than %d records of package %d. Program ended.\n",
                  file_name_.c_str(), static_cast<int>(manifest_max_entries), out[i].pak_num));
      }
      if (damaged()) {
        delivered_ += static_cast<std::uint32_t>(i);
        return i;
      }
    }
  }
  delivered_ += static_cast<std::uint32_t>(got);
  if (got != want)
    fail(LogRead::damaged, stream_->failed()
                               ? unreadable_log_message(file_name_, stream_->result())
                               : damaged_log_message(file_name_, delivered_, count_));
  return got;
}

bool LogFileReader::finish() {
  if (damaged()) return false;
  // A count below the records the file holds would have the next rewrite
  // drop the rest, so such a log is damaged too.
  char more = 0;
  if (stream_->read(&more, 1) != 0)
    fail(LogRead::overlong, overlong_log_message(file_name_, count_));
  else if (stream_->failed())
    fail(LogRead::damaged, unreadable_log_message(file_name_, stream_->result()));
  return !damaged();
}

LogRead read_log_records(TextReader* stream, std::vector<LogRecord>* records,
                         std::uint32_t* count) {
  records->clear();
  LogFileReader reader(stream, std::string(), LogPolicy::log);
  bool counted = reader.read_count();
  *count = reader.count();
  if (!counted) return LogRead::damaged;
  std::uint64_t stored = 0;
  if (stream->stored_size(&stored) == rc_ok)
    records->reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*count, stored / log_record_size)));
  // Records go straight into the room reserved for them, a batch at a time;
  // a short read keeps the whole records it brought. Past that room (the
  // file's size unknown, or too small for the count) they come one by one,
  // so that a count the file cannot hold allocates nothing more.
  while (!reader.all_delivered()) {
    std::size_t have = records->size();
    if (records->capacity() == have) {
      LogRecord record;
      if (reader.read_batch(&record, 1) != 1) return LogRead::damaged;
      records->push_back(record);
      continue;
    }
    std::size_t want = std::min<std::size_t>(log_read_batch_records, records->capacity() - have);
    records->resize(have + want);
    std::size_t got = reader.read_batch(records->data() + have, want);
    records->resize(have + got);
    if (reader.damaged()) return LogRead::damaged;
  }
  reader.finish();
  return reader.outcome();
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

// Every use of the line reports it, so the host's name of the file goes
// with it here.
std::string unreadable_log_message(const std::string& file_name, int rc) {
  hint_host_file(file_name);
  return strf("%s cannot be read (%s). Program ended.\n", file_name.c_str(),
              error_words(rc).c_str());
}

// A work copy holds the records of the runs that wrote it, one package's
// modules at a time, so a package can have no more records in it than a
// manifest can name, and every record names its module. Anything else is
// damage: it is read a few records at a time and given up at the first
// sign of it, so that a file of a gigabyte of empty records costs a read,
// not the room to hold it.
std::string read_work_copy(TextReader* stream, const std::string& file_name,
                           std::vector<LogRecord>* records) {
  records->clear();
  LogFileReader reader(stream, file_name, LogPolicy::work_copy);
  if (!reader.read_count()) return reader.damage();
  LogRecord batch[manifest_max_entries];
  while (!reader.all_delivered() && !reader.damaged()) {
    std::size_t got = reader.read_batch(batch, manifest_max_entries);
    records->insert(records->end(), batch, batch + got);
  }
  reader.finish();
  return reader.damage();
}

void write_log_count(TextWriter* out, std::size_t count) {
  std::uint32_t n = static_cast<std::uint32_t>(count);
  out->write(&n, sizeof n);
}

void write_log_records(TextWriter* out, const LogRecord* records, std::size_t n) {
  if (n > 0) out->write(records, n * sizeof(LogRecord));
}

int replace_log_file(const std::string& path, const std::vector<LogRecord>& records,
                     const LogRecord* more) {
  std::unique_ptr<TextWriter> out;
  int rc = open_text_replace(path, &out);
  if (rc != rc_ok) return rc;
  write_log_count(out.get(), records.size() + (more != nullptr ? 1 : 0));
  write_log_records(out.get(), records.data(), records.size());
  if (more != nullptr) write_log_records(out.get(), more, 1);
  return out->commit();
}

}  // namespace qrb
