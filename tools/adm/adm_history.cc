/*
 * Shows the recorded runs of a target and adds new lines to the record. run_history reads the
 * whole history, folds the lines of one run into a RunEntry, filters the entries by their start
 * and prints them as JSON or text. Its from argument has to be empty or in the form that
 * since_argument produces, because times are compared as plain strings. record_in_history is the
 * writing side and reports one finished run.
 */
#include "adm/adm_history.h"

#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "adm/adm_json.h"

#include "adm/adm_arguments.h"
#include "codec/format.h"
#include "codec/history_file.h"
#include "codec/result_codes.h"
#include "host/platform.h"
#include "records/history.h"
#include "services/console.h"

namespace qrb::adm {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One run as the history shows it: its first line and its last.
struct RunEntry {
  // The start time, user and program are shown from the first line; the end time, outcome and
  // modules from the last. For a run of one line both are the same entry.
  HistoryEntry first;
  HistoryEntry last;
  bool finished = false;
};

int read_history(const std::string& path, std::string* text) {
  std::unique_ptr<File> file;
  int rc = platform().open_read(path, &file);
  if (rc != rc_ok) return rc;
  char buf[65536];
  for (;;) {
    std::size_t got = 0;
    if (rc = file->read(buf, sizeof buf, &got); rc != rc_ok) return rc;
    if (got == 0) return rc_ok;
    text->append(buf, got);
  }
}

std::string shown_time(const std::string& time) {
  // "2026-12-21T11:40:02Z" as "2026-12-21 11:40:02 UTC"
  if (time.size() != 20) return time;
  // The T at position 10 and the Z at position 19 are dropped; a time of any other length has been
  // returned unchanged.
  return time.substr(0, 10) + " " + time.substr(11, 8) + " UTC";
}

}  // namespace

// Brings the argument into the shape of the history's own times, cut off at some precision:
// "2026-12-21 11:40" becomes "2026-12-21T11:40". On false, from is left untouched.
bool since_argument(const std::string& since, std::string* from) {
  std::string t = since;
  if (t.size() >= 11 && t[10] == ' ') t[10] = 'T';
  if (!t.empty() && t.back() == 'Z') t.pop_back();
  static const char* form = "dddd-dd-ddTdd:dd:dd";
  // The lengths stand for a date, then with hours, minutes or seconds added; they also keep the
  // loop below within the 19 characters of form.
  if (t.size() != 10 && t.size() != 13 && t.size() != 16 && t.size() != 19) return false;
  for (std::size_t i = 0; i < t.size(); ++i)
    if (form[i] == 'd' ? !is_digit(t[i]) : t[i] != form[i]) return false;
  *from = t;
  return true;
}

int run_history(const std::string& drive, const std::string& from, bool json, std::ostream& out) {
  std::string path = history_path(drive);
  std::string text;
  int rc = read_history(path, &text);
  if (rc != rc_ok && rc != rc_file_not_found && rc != rc_path_not_found) {
    std::string line = path + " cannot be read (" + error_words(rc) + ").\n";
    hint_host_file(path);
    if (json)
      out << json_document(nlohmann::ordered_json{{"drive", drive}, {"problem", line}});
    else
      out << line;
    return 1;
  }
  // The lines of one run come together as one entry; a run that started
  // and has no other line did not finish.
  std::vector<RunEntry> runs;
  // Holds positions in runs rather than pointers, since runs grows; the entries keep the order of
  // their first lines in the file.
  std::map<std::string, std::size_t> index;
  for (HistoryEntry& e : decode_history(text)) {
    std::string key = e.program + " " + e.run + " " + e.event + " " + std::to_string(e.pak_num);
    auto [it, added] = index.emplace(key, runs.size());
    if (added) {
      // A run whose only line is not "started" is finished at once, as with the single line that
      // record_in_history writes for a commit.
      runs.push_back({e, e, e.outcome != "started"});
      continue;
    }
    runs[it->second].last = e;
    runs[it->second].finished = true;
  }
  std::vector<RunEntry> shown;
  // The start is cut to the length of from before comparing, so the whole period named is
  // included: with "2026-12-21T11:40", a run at 11:40:02 is shown and one at 11:39:59 is not.
  for (const RunEntry& r : runs)
    if (from.empty() || r.first.time.substr(0, from.size()) >= from) shown.push_back(r);
  if (json) {
    // An unfinished run gets null for its end and "unfinished" as its outcome, so a reader need
    // not know the word "started".
    Json list = Json::array();
    for (const RunEntry& r : shown)
      list.push_back(Json{{"time", r.first.time},
                          {"ended", r.finished ? Json(r.last.time) : Json(nullptr)},
                          {"program", r.first.program},
                          {"user", r.first.user},
                          {"event", r.first.event},
                          {"package", r.first.pak_num},
                          {"outcome", r.finished ? r.last.outcome : "unfinished"},
                          {"modules", r.last.modules}});
    out << json_document(Json{{"drive", drive}, {"entries", list}});
    return 0;
  }
  if (shown.empty()) {
    out << "No run is recorded in the history of " << drive
        << (from.empty() ? std::string() : " since " + from) << ".\n";
    return 0;
  }
  for (const RunEntry& r : shown) {
    out << shown_time(r.first.time) << "  " << r.first.event << " of package " << r.first.pak_num
        << ": " << (r.finished ? r.last.outcome : std::string("unfinished")) << " (" << r.first.user
        << ", " << r.first.program << ")";
    for (std::size_t i = 0; i < r.last.modules.size(); ++i)
      out << (i == 0 ? ": " : " ") << printable(r.last.modules[i]);
    out << "\n";
  }
  return 0;
}

void record_in_history(const std::string& drive, const std::string& event, std::int32_t pak_num,
                       const std::string& outcome, const std::vector<std::string>& modules) {
  // The entry is built once and passed to both places, so the history and the system log describe
  // the same run.
  HistoryEntry entry = history_entry(event, pak_num, outcome, modules);
  append_history(drive, entry);
  log_history_entry(drive, entry);
}

}  // namespace qrb::adm
