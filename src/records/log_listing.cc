#include "records/log_listing.h"

#include <charconv>
#include <cstring>

#include "codec/format.h"

namespace qrb {
namespace {

// A log can hold a million records: each line is put together with plain
// copies into one buffer, without printf, without a string that checks its
// room at every piece, and the text goes to the console in one piece per
// batch of records.
template <std::size_t N>
char* put(char* at, const char (&literal)[N]) {
  std::memcpy(at, literal, N - 1);
  return at + N - 1;
}

// A name read from the log may hold any byte; a control byte would reach
// the terminal as an instruction, so it is shown as '?'.
template <std::size_t N>
char* put_field(char* at, const char (&field)[N]) {
  std::size_t n = strnlen(field, N);
  std::memcpy(at, field, n);
  for (char* c = at; c != at + n; ++c)
    if (is_control_byte(*c)) *c = '?';
  return at + n;
}

}  // namespace

std::size_t format_listing(const LogRecord* records, std::size_t n, char* out) {
  char* at = out;
  for (const LogRecord* record = records; record != records + n; ++record) {
    at = put(at, "------------------------------------------------------------------------\n"
                 "Updated: ");
    at = put_field(at, record->module_name);
    at = put(at, ", pathname: ");
    at = put_field(at, record->pathname);
    at = put(at, ", patchname: ");
    at = put_field(at, record->patchname);
    at = put(at, "\nPak_num: ");
    at = std::to_chars(at, at + 11, record->pak_num).ptr;
    at = put(at, "\nArchive path: ");
    at = put_field(at, record->archive_path);
    at = put(at, "\nBackup path: ");
    at = put_field(at, record->backup_path);
    *at++ = '\n';
  }
  return static_cast<std::size_t>(at - out);
}

}  // namespace qrb
