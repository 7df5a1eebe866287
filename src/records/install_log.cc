#include "records/install_log.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "codec/installer_files.h"
#include "codec/letter_case.h"
#include "codec/format.h"
#include "codec/result_codes.h"
#include "host/platform.h"
#include "records/log_listing.h"
#include "records/tables.h"
#include "services/console.h"
#include "services/drive_services.h"
#include "services/file_services.h"
#include "services/text_stream.h"

namespace qrb {
namespace {

constexpr std::size_t carry_chunk_bytes = 1 << 20;
// Records listed in one piece: 170 KiB read, at most 200 KiB shown.
constexpr std::uint32_t listing_batch_records = 256;

std::string_view bytes_of(const LogRecord& record) {
  return std::string_view(reinterpret_cast<const char*>(&record), sizeof record);
}

std::string_view name_bytes(const LogRecord& record) {
  return std::string_view(record.module_name, sizeof record.module_name);
}

// Which records of `work` already stand, byte for byte, in `log`. The work
// copy holds one package's records while the log may hold a hundred
// thousand, so the work records are indexed by their module name field and
// each log record costs one lookup of its own.
std::vector<bool> found_in_log(const std::vector<LogRecord>& log,
                               const std::vector<LogRecord>& work) {
  std::vector<bool> found(work.size(), false);
  std::unordered_multimap<std::string_view, std::size_t> by_name;
  by_name.reserve(work.size());
  for (std::size_t i = 0; i < work.size(); ++i) by_name.emplace(name_bytes(work[i]), i);
  std::size_t left = work.size();
  for (auto record = log.begin(); left > 0 && record != log.end(); ++record) {
    auto [first, last] = by_name.equal_range(name_bytes(*record));
    for (auto it = first; it != last; ++it) {
      if (found[it->second] || bytes_of(work[it->second]) != bytes_of(*record)) continue;
      found[it->second] = true;
      --left;
    }
  }
  return found;
}

}  // namespace

namespace {

// The folded names of the modules whose records a run looks up: those of
// the manifest and those of a work copy already read.
std::unordered_set<std::string> names_the_run_needs(const Installation& tables) {
  std::unordered_set<std::string> names;
  auto add = [&names](std::string name) {
    for (char& c : name) c = to_upper_ascii(c);
    names.insert(std::move(name));
  };
  for (std::uint32_t i = 0; i < tables.manifest_header.entry_count && i < manifest_max_entries; ++i)
    add(field_text(tables.manifest_entries[i].module_name));
  for (const LogRecord& record : tables.log_copy) add(field_text(record.module_name));
  return names;
}

bool is_needed(const std::unordered_set<std::string>& names, const LogRecord& record) {
  std::string name = field_text(record.module_name);
  for (char& c : name) c = to_upper_ascii(c);
  return names.count(name) != 0;
}

Ending damage_ending(const std::string& message) { return Ending::with(message); }

}  // namespace

// The records are read a batch at a time into one buffer of bounded size,
// so neither a long log nor a count the file cannot hold takes memory
// beyond the records the run needs.
Ending read_install_log(TextReader* stream, const std::string& file_name, Installation* tables,
                        InstallLogFile* read) {
  LogFileReader reader(stream, file_name, LogPolicy::log);
  if (!reader.read_count()) return damage_ending(reader.damage());
  const std::uint32_t count = reader.count();
  std::uint64_t stored = 0;
  stream->stored_size(&stored);
  *read = {true, count, stored, stream->stored_position(), 0};
  tables->install_log_pak_nums.reserve(
      static_cast<std::size_t>(std::min<std::uint64_t>(count, stored / log_record_size)));
  const std::unordered_set<std::string> names = names_the_run_needs(*tables);
  std::vector<LogRecord> batch(std::min<std::size_t>(count, log_read_batch_records));
  while (!reader.all_delivered()) {
    std::size_t got = reader.read_batch(batch.data(), batch.size());
    for (std::size_t i = 0; i < got; ++i) {
      tables->install_log_pak_nums.push_back(batch[i].pak_num);
      if (is_needed(names, batch[i])) tables->install_log.push_back(batch[i]);
    }
    if (reader.damaged()) return damage_ending(reader.damage());
  }
  read->records_end = stream->stored_position();
  if (!reader.finish()) return damage_ending(reader.damage());
  return Ending();
}

Ending open_log_file(const std::string& path, std::unique_ptr<TextReader>* stream,
                     bool* opened) {
  int rc = open_text_read(path, stream);
  *opened = rc == rc_ok;
  if (rc == rc_ok) return Ending();
  // Only a log that is not there at all is no log. One that is there but
  // cannot be read would be taken for a system never fixed, and its
  // records lost at the end of the run.
  bool named = true;
  if (rc == rc_file_not_found && platform().has_entry(path, &named) == rc_ok && !named)
    return Ending();
  return damage_ending(unreadable_log_message(path, rc));
}

Ending load_log_copy(const std::string& path, std::vector<LogRecord>* log_copy, bool* found) {
  std::unique_ptr<TextReader> stream;
  if (Ending ending = open_log_file(path, &stream, found); ending.ends() || !*found) return ending;
  std::string damage = read_work_copy(stream.get(), path, log_copy);
  if (!damage.empty()) return damage_ending(damage);
  return Ending();
}

Ending append_log_record(const LogRecord& record, const std::string& target_drive,
                         std::vector<LogRecord>* log_copy) {
  // The run holds the install lock, so the work copy on disk is the one
  // this run read or wrote last: it is rewritten from the records in
  // memory, and the new record joins them once it stands on disk.
  std::string path = installer_file_path(target_drive, work_copy_name);
  int rc = replace_log_file(path, *log_copy, &record);
  if (rc == rc_ok) {
    log_copy->push_back(record);
    return Ending();
  }
  Ending ending = Ending::with(strf("The module %s was changed but could not be recorded in %s (%s).\n",
                                    printable(field_text(record.module_name)).c_str(),
                                    path.c_str(), error_words(rc).c_str()));
  ending.then_hint(path).then("Program ended.\n");
  return ending;
}

bool log_copy_already_merged(const std::vector<LogRecord>& log,
                             const std::vector<LogRecord>& work) {
  if (work.empty()) return false;
  for (bool found : found_in_log(log, work))
    if (!found) return false;
  return true;
}

namespace {

// The records of LOGU001.QRB go into the merged log as they are stored,
// since translation keeps every record's bytes apart from its neighbours'.
// A log whose size changed since the start of the run is not the log the
// run judged its modules by, and is not carried over.
int carry_over_records(const std::string& path, const InstallLogFile& read, TextWriter* out) {
  if (!read.present) return rc_ok;
  std::unique_ptr<File> in;
  int rc = platform().open_read(path, &in);
  std::uint64_t size = 0;
  if (rc == rc_ok) rc = in->size(&size);
  if (rc != rc_ok) return rc;
  if (size != read.stored_size) return rc_general_failure;
  std::string buf(carry_chunk_bytes, '\0');
  std::uint64_t at = 0;
  const std::uint64_t begin = read.records_offset;
  const std::uint64_t end = read.records_end;
  while (at < end) {
    std::size_t got = 0;
    rc = in->read(buf.data(), buf.size(), &got);
    if (rc != rc_ok) return rc;
    if (got == 0) return rc_read_fault;
    std::uint64_t from = std::max(at, begin), to = std::min(at + got, end);
    if (from < to) out->write_stored(buf.data() + (from - at), static_cast<std::size_t>(to - from));
    at += got;
  }
  return rc_ok;
}

}  // namespace

// The merged log goes to a new file that replaces LOGU001.QRB in one step;
// LOGU001.BAK is deleted only after that, so a crash at any point leaves
// either the old log with the work copy that completes it, or the new log
// with a work copy whose records it already holds, which the next run
// recognises and removes.
Ending update_install_log(const std::string& target_drive, const InstallLogFile& read,
                          const Installation& tables) {
  std::string work_path = installer_file_path(target_drive, work_copy_name);
  std::string path = installer_file_path(target_drive, log_name);
  std::vector<bool> merged = found_in_log(tables.install_log, tables.log_copy);
  std::size_t added = 0;
  for (bool found : merged) added += found ? 0 : 1;
  std::unique_ptr<TextWriter> out;
  int rc = open_text_replace(path, &out);
  if (rc == rc_ok) {
    write_log_count(out.get(), read.count + added);
    rc = carry_over_records(path, read, out.get());
  }
  if (rc == rc_ok) {
    for (std::size_t i = 0; i < tables.log_copy.size(); ++i)
      if (!merged[i]) write_log_records(out.get(), &tables.log_copy[i], 1);
    rc = out->commit();
  }
  if (rc != rc_ok) {
    Ending ending = Ending::with(
        strf("Could not write the installation log %s (%s).\n", path.c_str(), error_words(rc).c_str()));
    ending.then_hint(path).then(
        strf("The records of this run are kept in %s for the next run. Program ended.\n",
             work_path.c_str()));
    return ending;
  }
  rc = delete_file(work_path);
  if (rc != rc_ok && rc != rc_file_not_found) {
    Ending ending = Ending::with(strf("The installation log was updated, but %s could not be deleted (%s).\n",
                                      work_path.c_str(), error_words(rc).c_str()));
    ending.then_hint(work_path).then("The next run deletes it. Program ended.\n");
    return ending;
  }
  say("Fix successfully applied.\n");
  return Ending();
}

std::optional<Finding> judge_install_directory(const std::string& drive,
                                               MissingInstallDirectory missing) {
  if (set_default_drive(drive) != rc_ok)
    return stop_finding("target_drive_unusable",
                        strf("Couldn't set drive to %s. Program ended.\n", drive.c_str()));
  if (set_current_directory("\\qrb") != rc_ok)
    return stop_finding("qrb_directory_missing", "Directory \\qrb not found. Program ended.\n");
  // Where it is there it is left current, as the run selects it.
  if (set_current_directory("\\qrb\\install") != rc_ok &&
      missing == MissingInstallDirectory::end)
    return stop_finding("install_directory_missing",
                        "Directory \\qrb\\install not found. LOGU001.QRB file could not be "
                        "found. Program ended.\n");
  return std::nullopt;
}

Ending select_install_directory(const std::string& drive, MissingInstallDirectory missing) {
  // The judge leaves `drive` current.
  if (Ending ending = end_on(judge_install_directory(drive, missing)); ending.ends()) return ending;
  std::string dir = "\\qrb\\install";
  if (set_current_directory(dir) == rc_ok) return Ending();
  say("Directory %s not found. ", dir.c_str());
  // When the directory cannot be made, the run ends when it takes its lock
  // on the directory, before anything changes.
  say("Creating directory %s\n", dir.c_str());
  create_directory(dir);
  set_current_directory(dir);
  return Ending();
}

Ending list_install_log(const std::string& drive) {
  if (Ending ending = select_install_directory(drive, MissingInstallDirectory::end); ending.ends())
    return ending;
  std::unique_ptr<TextReader> stream;
  const std::string path = installer_file_path(drive, log_name);
  bool opened = false;
  if (Ending ending = open_log_file(path, &stream, &opened); ending.ends()) return ending;
  if (!opened) return Ending::with("Log file, LOGU001.QRB, does not exist. Program ended.\n");
  // A damaged log is listed as far as it goes, and its damage named after.
  LogFileReader reader(stream.get(), path, LogPolicy::log);
  reader.read_count();
  std::vector<LogRecord> batch(std::min<std::uint32_t>(reader.count(), listing_batch_records));
  auto lines = std::make_unique_for_overwrite<char[]>(batch.size() * listing_record_bytes_max);
  while (!reader.damaged() && !reader.all_delivered()) {
    std::size_t got = reader.read_batch(batch.data(), batch.size());
    std::size_t bytes = format_listing(batch.data(), got, lines.get());
    platform().write_console(std::string_view(lines.get(), bytes));
  }
  reader.finish();
  if (reader.damaged()) return Ending::with(reader.damage());
  return Ending();
}

}  // namespace qrb
