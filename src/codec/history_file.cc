/*
 * Turns history entries into tab-separated lines and back, and appends a line to the text within a
 * size bound. An encoded line ends in a newline, which decode_history() needs to accept it and
 * history_with() to keep it.
 */
#include "codec/history_file.h"

#include <cstdlib>

namespace qrb {

std::string encode_history_entry(const HistoryEntry& e) {
  std::string line = e.time + "\t" + e.program + "\t" + e.user + "\t" + e.event + "\t" +
                     std::to_string(e.pak_num) + "\t" + e.outcome + "\t" + e.run;
  for (const std::string& m : e.modules) line += "\t" + m;
  return line + "\n";
}

std::vector<HistoryEntry> decode_history(std::string_view text) {
  std::vector<HistoryEntry> entries;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) break;  // a last line without its end was cut short
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (;;) {
      std::size_t tab = line.find('\t', from);
      // The last field has no tab after it; a length of npos then takes the rest of the line.
      fields.emplace_back(line.substr(from, tab == std::string_view::npos ? tab : tab - from));
      if (tab == std::string_view::npos) break;
      from = tab + 1;
    }
    // Seven fields are fixed and the rest are modules, so a line with exactly seven names none.
    if (fields.size() < 7) continue;
    char* number_end = nullptr;
    long pak = std::strtol(fields[4].c_str(), &number_end, 10);
    if (fields[4].empty() || *number_end != '\0') continue;
    HistoryEntry e{fields[0], fields[1], fields[2], fields[3], static_cast<std::int32_t>(pak),
                   fields[5], fields[6], {}};
    e.modules.assign(fields.begin() + 7, fields.end());
    entries.push_back(std::move(e));
  }
  return entries;
}

std::string history_with(std::string_view text, const std::string& line) {
  std::string out(text);
  // Without any newline, rfind gives npos and npos + 1 is 0, so the whole text goes.
  if (!out.empty() && out.back() != '\n') out.erase(out.rfind('\n') + 1);  // a cut-short line
  out += line;
  if (out.size() <= history_max_bytes) return out;
  // Down to three quarters of the bound, so that not every run rewrites it.
  std::size_t drop = out.size() - history_max_bytes * 3 / 4;
  // Cuts after a line end, so only whole lines stay: at 262244 bytes, drop is 262244 - 196608 =
  // 65636.
  std::size_t cut = out.find('\n', drop);
  return cut == std::string::npos ? line : out.substr(cut + 1);
}

}  // namespace qrb
