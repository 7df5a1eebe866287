#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The history of a target, \QRB\INSTALL\LOGU001.HST, a file of the
// installer's own: one line for each step of a run that changes the
// target, oldest first, its fields separated by tabs (no QRB name holds a
// control byte):
//
//   time  program  user  event  package  outcome  run  module...
//
// the time in UTC ("2026-12-21T11:40:02Z"), the event "install" or
// "backout" or "commit", the outcome "started" when an install begins to change the
// target and, when it ends, "applied" or "ended" (it stopped before the fix
// was applied, as its output says); a back-out's or commit's "done" or
// "failed". The
// run names the process, so that the lines of one run are told apart from
// another's: a run that started and has no other line did not finish.
namespace qrb {

struct HistoryEntry {
  std::string time;
  std::string program;
  std::string user;
  std::string event;
  std::int32_t pak_num = 0;
  std::string outcome;
  std::string run;
  std::vector<std::string> modules;
};

// The file is kept below this size: the oldest lines go first.
constexpr std::size_t history_max_bytes = 256 * 1024;

std::string encode_history_entry(const HistoryEntry& entry);
// Every well-formed line of the text; a line that is not (cut short by a
// crash) is passed over.
std::vector<HistoryEntry> decode_history(std::string_view text);
// The text with `line` appended and, when it would grow past the bound,
// its oldest lines dropped.
std::string history_with(std::string_view text, const std::string& line);

}  // namespace qrb
