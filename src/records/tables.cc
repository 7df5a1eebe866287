/*
 * Reads the manifest into the installation's tables and sorts its modules by whether the
 * installation log already names them. read_manifest has to fill the tables first;
 * classify_modules then looks the entries up in the log and turns each into a log record on the
 * refix or the first-fix list. Module names are matched without regard to ASCII letter case.
 * Classification only reads the tables.
 */
#include "records/tables.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "codec/letter_case.h"
#include "codec/result_codes.h"
#include "records/install_log.h"
#include "records/run.h"
#include "services/console.h"
#include "services/text_stream.h"

namespace qrb {

namespace {

constexpr std::size_t manifest_max_size =
    manifest_header_size + manifest_max_entries * manifest_entry_size;

ManifestProblem problem(std::string message) { return {true, std::move(message)}; }

}  // namespace

ManifestProblem read_manifest(TextReader* stream, Installation* tables) {
  std::string content(manifest_max_size, '\0');
  // The buffer has room for the largest manifest and is cut to the bytes that arrived, so
  // decode_manifest sees the real length. A short read without a stream failure is left to the
  // decoder to judge.
  content.resize(stream->read(content.data(), content.size()));
  if (stream->failed()) return problem(strf("it could not be read (%s)", error_words(stream->result()).c_str()));
  return decode_manifest(content, &tables->manifest_header, tables->manifest_entries);
}

namespace {

void fold(std::string* name) {
  for (char& c : *name) c = to_upper_ascii(c);
}

// Which manifest entries name a module that the InstallLog holds. The log
// may hold a hundred thousand records and the manifest fifty entries, so
// the log is read once against the entries' folded names.
std::vector<bool> entries_in_install_log(const Installation& tables, std::uint32_t count) {
  std::unordered_map<std::string, std::vector<std::uint32_t>> wanted;
  for (std::uint32_t j = 0; j < count; ++j) {
    std::string name = field_text(tables.manifest_entries[j].module_name);
    fold(&name);
    wanted[name].push_back(j);
  }
  std::vector<bool> found(count, false);
  // Counts different folded names, not entries: APP.EXE, app.exe and LIB.DLL give 2. The scan of
  // the log ends once each has been seen.
  std::size_t left = wanted.size();
  std::string name;
  for (auto record = tables.install_log.begin(); left > 0 && record != tables.install_log.end();
       ++record) {
    name.assign(record->module_name, strnlen(record->module_name, sizeof record->module_name));
    fold(&name);
    auto it = wanted.find(name);
    // An emptied list marks a name already found; a module with several log records must not lower
    // left twice.
    if (it == wanted.end() || it->second.empty()) continue;
    for (std::uint32_t j : it->second) found[j] = true;
    it->second.clear();
    --left;
  }
  return found;
}

LogRecord work_record(const ManifestEntry& entry) {
  // Fields not set below, such as archive_path and backup_path, stay zeroed.
  LogRecord record{};
  set_field(record.module_name, field_text(entry.module_name));
  set_field(record.pathname, field_text(entry.pathname));
  set_field(record.patchname, field_text(entry.patchname));
  record.pak_num = entry.pak_num;
  set_field(record.carried_text_1, field_text(entry.carried_text_1));
  set_field(record.carried_text_2, field_text(entry.carried_text_2));
  record.base_size = entry.base_size;
  record.carried_value = entry.carried_value;
  record.apply_patch = entry.apply_patch == 1 ? 'Y' : 'N';
  return record;
}

}  // namespace

std::size_t classify_modules(const Installation& tables, WorkLists* work) {
  std::uint32_t count =
      std::min<std::uint32_t>(tables.manifest_header.entry_count, manifest_max_entries);
  std::vector<bool> fixed_before = entries_in_install_log(tables, count);
  for (std::uint32_t j = 0; j < count; ++j) {
    // Records are appended in manifest order; a list that already holds some keeps them, and they
    // count in the returned size.
    auto& list = fixed_before[j] ? work->refix : work->first_fix;
    list.push_back(work_record(tables.manifest_entries[j]));
  }
  return work->refix.size();
}

}  // namespace qrb
