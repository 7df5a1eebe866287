/*
 * Reads the table of drives and answers lookups by drive number. load_drive_table picks the file,
 * checks it, reads it into memory and hands the text to parse_drive_table, which takes it line by
 * line; a line is split into words, checked and stored in the slot of its letter. The line helpers
 * report only a bare problem text, and parse_drive_table adds the file and line number in one
 * place. The first faulty line ends the parse with the earlier drives already stored, so a table
 * counts only after a success status.
 */
#include "host/drive_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "codec/format.h"
#include "codec/letter_case.h"
#include "host/host_files.h"
#include "host/real_platform_internal.h"

namespace qrb {
namespace {

// The quoted flag outlives the split because quotes are accepted around the host directory but
// refused around a drive or an option.
struct Token {
  std::string text;
  bool quoted = false;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A word ends at a blank, at a '#' or at the end of the line; a quoted word
// runs to the next double quote and may hold anything else.
bool split_line(std::string_view line, std::vector<Token>* tokens, std::string* problem) {
  std::size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (is_blank(c)) { ++i; continue; }
    if (c == '#') break;
    Token token;
    if (c == '"') {
      std::size_t close = line.find('"', i + 1);
      if (close == std::string_view::npos) {
        *problem = "a double quote is not closed";
        return false;
      }
      // An empty pair of quotes still makes a token, with empty text; parse_line refuses it as a
      // directory.
      token.text = std::string(line.substr(i + 1, close - i - 1));
      token.quoted = true;
      i = close + 1;
      if (i < line.size() && !is_blank(line[i]) && line[i] != '#') {
        *problem = "a quoted word must be followed by a blank";
        return false;
      }
    } else {
      std::size_t end = i;
      while (end < line.size() && !is_blank(line[end]) && line[end] != '#') ++end;
      token.text = std::string(line.substr(i, end - i));
      // Catches a quote that opens in mid-word, as in ab"c d", which would otherwise be split at
      // the blank inside it.
      if (token.text.find('"') != std::string::npos) {
        *problem = "a double quote inside the word \"" + token.text + "\"";
        return false;
      }
      i = end;
    }
    tokens->push_back(std::move(token));
  }
  return true;
}

// A tab passes because it separates words.
bool has_control_byte(std::string_view line) {
  for (char c : line)
    if ((is_control_byte(c) && c != '\t')) return true;
  return false;
}

bool parse_capacity(const std::string& digits, std::uint64_t* bytes) {
  if (digits.empty()) return false;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value * 10 + digit cannot wrap. UINT64_MAX ends in 615: with
    // value 1844674407370955161 a digit 5 still fits, while for a digit 6 the bound drops to
    // 1844674407370955160 and the number is refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *bytes = value;
  return true;
}

// The two given flags belong to the caller and last for one line. They catch a repeated option
// even when it says the same as the first.
bool apply_option(const std::string& word, DriveEntry* entry, bool* kind_given, bool* capacity_given,
                  std::string* problem) {
  constexpr std::string_view capacity_prefix = "capacity=";
  if (equal_folded(word, "removable") || equal_folded(word, "fixed")) {
    if (*kind_given) {
      *problem = "\"" + word + "\" repeats or contradicts an earlier removable or fixed";
      return false;
    }
    *kind_given = true;
    entry->kind = equal_folded(word, "fixed") ? DriveKind::fixed : DriveKind::removable;
    return true;
  }
  if (word.size() >= capacity_prefix.size() &&
      equal_folded(std::string_view(word).substr(0, capacity_prefix.size()), capacity_prefix)) {
    std::uint64_t bytes = 0;
    // A second capacity is refused before its digits are looked at. "capacity=" with nothing after
    // it fails in parse_capacity, while 0 is accepted.
    if (*capacity_given || !parse_capacity(word.substr(capacity_prefix.size()), &bytes)) {
      *problem = *capacity_given ? "capacity is given twice"
                                 : "capacity must be a whole number of bytes, found \"" + word + "\"";
      return false;
    }
    *capacity_given = true;
    entry->capacity = bytes;
    return true;
  }
  *problem = "unknown option \"" + word + "\"; the options are removable, fixed and capacity=BYTES";
  return false;
}

// The words after the host directory.
bool apply_options(const std::vector<Token>& words, DriveEntry* entry, std::string* problem) {
  bool kind_given = false;
  bool capacity_given = false;
  for (std::size_t i = 2; i < words.size(); ++i) {
    if (words[i].quoted) {
      *problem = "unknown option \"" + words[i].text + "\" in double quotes";
      return false;
    }
    if (!apply_option(words[i].text, entry, &kind_given, &capacity_given, problem)) return false;
  }
  return true;
}

// One line of the table; false with *problem when it is malformed. A line
// with no words leaves the table as it is.
bool parse_line(std::string_view line, int line_number, const std::string& table_dir,
                DriveTable* table, std::string* problem) {
  // Lets a table with CR LF line ends through; a carriage return anywhere else reaches the control
  // character check.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (has_control_byte(line)) {
    *problem = "the line holds a control character";
    return false;
  }
  std::vector<Token> words;
  if (!split_line(line, &words, problem)) return false;
  if (words.empty()) return true;
  const std::string& drive = words[0].text;
  // A word that is not two characters long gives '\0', which fails the range test below before
  // drive[1] is read.
  char letter = drive.size() == 2 ? to_upper_ascii(drive[0]) : '\0';
  if (words[0].quoted || letter < 'A' || letter > 'Z' || drive[1] != ':') {
    *problem = "expected a drive such as C: at the start, found \"" + drive + "\"";
    return false;
  }
  // A is slot 0 and Z slot 25; the range test above keeps the index inside the array.
  std::optional<DriveEntry>& slot = table->drives[static_cast<std::size_t>(letter - 'A')];
  std::string name = std::string(1, letter) + ":";
  if (slot) {
    *problem = "drive " + name + " is named again (first on line " + std::to_string(slot->line) + ")";
    return false;
  }
  if (words.size() < 2 || words[1].text.empty()) {
    *problem = "drive " + name + " has no host directory";
    return false;
  }
  DriveEntry entry;
  entry.line = line_number;
  const std::string& dir = words[1].text;
  // A table directory of "/" becomes empty so that the slash is not doubled: "pak" gives "/pak"
  // there, and "/etc/qrb/pak" when the directory is "/etc/qrb".
  entry.host_dir = dir[0] == '/' ? dir : (table_dir == "/" ? "" : table_dir) + "/" + dir;
  if (!apply_options(words, &entry, problem)) return false;
  // The slot is filled last, so a line with a bad option leaves its drive unnamed.
  slot = std::move(entry);
  return true;
}

}  // namespace

const DriveEntry* DriveTable::find(int drive) const {
  // Drive numbers start at 1: 3 reads slot 2, drive C, while 0 and 27 give nullptr. The pointer
  // leads into this table and is good only while the entry stays in place.
  if (drive < 1 || drive > static_cast<int>(drives.size())) return nullptr;
  const std::optional<DriveEntry>& slot = drives[static_cast<std::size_t>(drive - 1)];
  return slot ? &*slot : nullptr;
}

HostStatus parse_drive_table(std::string_view text, const std::string& table_path, DriveTable* table) {
  *table = DriveTable();
  std::string table_dir = directory_of(table_path);
  int line_number = 0;
  std::size_t start = 0;
  // The <= lets an empty last line through once. For "A: /x\n", 6 bytes long, the second round
  // starts at 6, sees an empty line that parse_line ignores, and moves start to 7, which ends the
  // loop.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    ++line_number;
    std::string problem;
    if (!parse_line(text.substr(start, end - start), line_number, table_dir, table, &problem))
      return HostStatus::failure(rc_invalid_parameter, "Drive table " + table_path + ", line " +
                                                           std::to_string(line_number) + ": " + problem);
    start = end + 1;
  }
  return HostStatus();
}

HostStatus load_drive_table(const char* table_path, DriveTable* table, const char* fallback_path) {
  bool fallback = table_path == nullptr || *table_path == '\0';
  std::string path = fallback ? fallback_path : table_path;
  // Made absolute before the parse, because relative host directories are resolved against the
  // directory of this path.
  if (path[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) path = std::string(cwd) + "/" + path;
  }
  auto cannot_read = [&](int err) {
    std::string words = " cannot be read (" + host_reason(err) + ")";
    if (fallback)
      return HostStatus::failure(host_result(err, HostOp::file),
                                 std::string("No drive table: the environment variable ") +
                                     drive_table_variable + " is not set and " + path + words);
    return HostStatus::failure(host_result(err, HostOp::file), "Drive table " + path + ":" + words);
  };
  // O_NONBLOCK: a FIFO named as the table must not stop the run.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return cannot_read(errno);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return cannot_read(errno);
  // A directory opens for reading without an error, so it is turned away here, in the same words
  // as a failed open.
  if (S_ISDIR(st.st_mode)) return cannot_read(EISDIR);
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > max_drive_table_bytes) {
    return HostStatus::failure(rc_access_denied, "Drive table " + path + ": not a regular file of at most " +
                                                     std::to_string(max_drive_table_bytes) + " bytes");
  }
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd.get(), buf, sizeof buf);
    // A read interrupted by a signal before any data arrived is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return cannot_read(errno);
    if (n == 0 || text.size() > max_drive_table_bytes) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (HostStatus parsed = parse_drive_table(text, path, table); !parsed.ok()) return parsed;
  // Set only now because the parse begins by replacing the whole table, path included.
  table->path = path;
  return HostStatus();
}

}  // namespace qrb
