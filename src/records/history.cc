/*
 * Keeps a bounded history file per target drive and brackets an installer run in it between a line
 * for its start and one for its end. history_run_started stores the run in one process-wide
 * InstallerRun and registers an exit handler. history_run_applied and that handler both close the
 * run through finish_run, so whichever comes first names the outcome.
 */
#include "records/history.h"

#include <cstdlib>
#include <memory>

#include "codec/installer_files.h"
#include "codec/result_codes.h"
#include "host/platform.h"
#include "host/run_identity.h"

namespace qrb {
namespace {

int read_all(const std::string& path, std::string* text) {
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

struct InstallerRun {
  bool started = false;
  bool finished = false;
  std::string drive;
  std::int32_t pak_num = 0;
  std::vector<std::string> modules;
};

InstallerRun& installer_run() {
  static auto* run = new InstallerRun;  // read by an exit handler: never destroyed
  return *run;
}

void finish_run(const std::string& outcome) {
  InstallerRun& run = installer_run();
  if (!run.started || run.finished) return;
  // Set before writing, so the exit handler adds no second end line after an applied run, even
  // when the append failed.
  run.finished = true;
  HistoryEntry entry = history_entry("install", run.pak_num, outcome, run.modules);
  append_history(run.drive, entry);
  log_history_entry(run.drive, entry);
}

// Runs on a return from main or on std::exit; after an abort the history keeps its started line
// without an end.
void at_exit() { finish_run("ended"); }

}  // namespace

std::string history_path(const std::string& drive) {
  return installer_file_path(drive.substr(0, 2), history_name);
}

HistoryEntry history_entry(const std::string& event, std::int32_t pak_num,
                           const std::string& outcome, const std::vector<std::string>& modules) {
  return HistoryEntry{utc_now(), program_name(), user_name(), event, pak_num, outcome, run_id(),
                      modules};
}

// A line is appended in place, durably, without a temporary file that a
// crash could leave behind; only when the file would pass its bound is it
// replaced in one step without its oldest lines, and a last line that a
// crash cut short goes with that.
int append_history(const std::string& drive, const HistoryEntry& entry) {
  std::string path = history_path(drive);
  std::string text;
  int rc = read_all(path, &text);
  // A failed read may have left part of the file in text, and rewriting from that part would lose
  // the rest.
  if (rc != rc_ok) text.clear();
  std::string line = encode_history_entry(entry);
  // A file without a final newline is rewritten too, since an appended entry would run on from the
  // cut line.
  if (text.size() + line.size() <= history_max_bytes && (text.empty() || text.back() == '\n')) {
    rc = platform().append_file(path, line);
    // Only rc_invalid_function goes on to the replacement; success and every other failure return
    // here.
    if (rc != rc_invalid_function) return rc;
  }
  std::unique_ptr<File> file;
  if (rc = platform().open_replace(path, &file); rc != rc_ok) return rc;
  std::string out = history_with(text, line);
  if (rc = file->write(out.data(), out.size()); rc != rc_ok) return rc;
  return file->commit();
}

void log_history_entry(const std::string& drive, const HistoryEntry& entry) {
  std::string line = entry.event + " of package " + std::to_string(entry.pak_num) + " on " +
                     drive.substr(0, 2) + " " + entry.outcome + " by " + entry.user;
  if (!entry.modules.empty()) {
    line += ":";
    for (const std::string& m : entry.modules) line += " " + m;
  }
  log_to_system(line);
}

void history_run_started(const std::string& drive, std::int32_t pak_num,
                         const std::vector<std::string>& modules) {
  InstallerRun& run = installer_run();
  run = InstallerRun{true, false, drive.substr(0, 2), pak_num, modules};
  append_history(run.drive, history_entry("install", pak_num, "started", modules));
  static bool registered = false;
  // A failed registration leaves the flag false, so the next start tries again.
  if (!registered) registered = std::atexit(at_exit) == 0;
}

void history_run_applied() { finish_run("applied"); }

}  // namespace qrb
