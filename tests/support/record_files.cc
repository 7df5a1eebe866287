/*
 * Turns record structs into the bytes of manifest and log files, and stored log bytes back into
 * records. The content builders append whole structs after a header or count, and their file
 * counterparts pass the result through text_encode; parse_log_file starts with text_decode and
 * goes the other way. Comparison is by raw bytes, so the builders zero each struct before filling
 * it. compare_records finds the first differing pair with same_record and words it with describe.
 * No state is kept between calls.
 */
#include "record_files.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <sstream>

#include "codec/text_mode.h"

namespace qrb::support {

// The structs are copied byte for byte; their layout is little-endian.
static_assert(std::endian::native == std::endian::little);

void put_text(char* field, std::size_t width, std::string_view text) {
  if (text.size() > width) {
    // ADD_FAILURE does not stop the function, so the text is cut here to keep the memcpy below
    // inside the field.
    ADD_FAILURE() << "text \"" << text << "\" does not fit a field of " << width;
    text = text.substr(0, width);
  }
  std::memset(field, 0, width);
  std::memcpy(field, text.data(), text.size());
}

ManifestEntry manifest_entry(std::string_view module_name, std::string_view pathname,
                             std::int32_t pak_num, std::int32_t apply_patch,
                             std::string_view patchname, std::uint32_t base_size) {
  ManifestEntry entry;
  // Clears any padding along with the fields: manifest_content writes the struct out byte for
  // byte.
  std::memset(&entry, 0, sizeof entry);
  put_text(entry.module_name, module_name);
  put_text(entry.pathname, pathname);
  put_text(entry.patchname, patchname);
  entry.pak_num = pak_num;
  entry.base_size = base_size;
  entry.apply_patch = apply_patch;
  return entry;
}

std::string manifest_content(const Manifest& manifest) {
  ManifestHeader header;
  std::memset(&header, 0, sizeof header);
  header.archive_bytes = manifest.archive_bytes;
  // An override of 0 counts as given. With two entries and an override of 5, the header says 5 and
  // two entries follow.
  header.entry_count = manifest.count_override >= 0
                           ? static_cast<std::uint32_t>(manifest.count_override)
                           : static_cast<std::uint32_t>(manifest.entries.size());
  // The expectation only records a failure and goes on, so the loop needs its own bound to stay
  // within level_sizes.
  EXPECT_LE(manifest.level_sizes.size(), qrb::manifest_max_entries);
  for (std::size_t i = 0; i < manifest.level_sizes.size() && i < qrb::manifest_max_entries; ++i)
    header.level_sizes[i] = manifest.level_sizes[i];
  std::string out(reinterpret_cast<const char*>(&header), sizeof header);
  for (const ManifestEntry& entry : manifest.entries)
    out.append(reinterpret_cast<const char*>(&entry), sizeof entry);
  return out;
}

std::string manifest_file(const Manifest& manifest) {
  return text_encode(manifest_content(manifest));
}

LogRecord log_record(std::string_view module_name, std::string_view pathname,
                     std::int32_t pak_num, std::string_view archive_path,
                     std::string_view backup_path) {
  LogRecord record;
  std::memset(&record, 0, sizeof record);
  put_text(record.module_name, module_name);
  put_text(record.pathname, pathname);
  put_text(record.archive_path, archive_path);
  put_text(record.backup_path, backup_path);
  record.pak_num = pak_num;
  // The one field set without an argument. A caller that wants a patched module changes it to 'Y'
  // afterwards.
  record.apply_patch = 'N';
  return record;
}

std::string log_content(const std::vector<LogRecord>& records, long long count) {
  // The wider signed type leaves room for -1 beside every 32-bit count, so a damaged file can
  // announce even 4294967295.
  std::uint32_t n = count >= 0 ? static_cast<std::uint32_t>(count)
                               : static_cast<std::uint32_t>(records.size());
  std::string out(reinterpret_cast<const char*>(&n), sizeof n);
  for (const LogRecord& record : records)
    out.append(reinterpret_cast<const char*>(&record), sizeof record);
  return out;
}

std::string log_file(const std::vector<LogRecord>& records, long long count) {
  return text_encode(log_content(records, count));
}

std::string change_note_file(std::int32_t pak_num, std::string_view module_name, char flow) {
  std::string note = "QCHG";
  auto pak = static_cast<std::uint32_t>(pak_num);
  // Lowest byte first: 1234 is 0x04D2 and gives D2 04 00 00.
  for (int shift = 0; shift < 32; shift += 8) note += static_cast<char>((pak >> shift) & 0xFF);
  // A longer name is cut at 20 bytes without failing the test, unlike in put_text; a shorter one
  // is filled up with zeros.
  std::string name(module_name.substr(0, 20));
  name.resize(20, '\0');
  note += name;
  note += flow;
  note.append(3, '\0');
  return note;
}

ParsedLog parse_log_file(std::string_view stored) {
  ParsedLog log;
  std::string content = text_decode(stored);
  log.content_size = content.size();
  // Too short for a count: complete stays false and count 0, with only content_size telling what
  // was there.
  if (content.size() < 4) return log;
  std::memcpy(&log.count, content.data(), 4);
  // Goes by the bytes present, not by the announced count. The division drops a cut-off last
  // record: 764 bytes give 760 / 660, one record.
  std::size_t whole = (content.size() - 4) / qrb::log_record_size;
  for (std::size_t i = 0; i < whole; ++i) {
    LogRecord record;
    std::memcpy(&record, content.data() + 4 + i * qrb::log_record_size, sizeof record);
    log.records.push_back(record);
  }
  // The count is widened before multiplying, so that a huge damaged count does not wrap in 32
  // bits. A count of 2 with one record compares 664 with 1324 and is incomplete.
  log.complete = content.size() == 4 + std::size_t{log.count} * qrb::log_record_size;
  return log;
}

bool same_record(const LogRecord& a, const LogRecord& b) {
  // Bytes behind a text's terminator count too.
  return std::memcmp(&a, &b, sizeof a) == 0;
}

std::string describe(const LogRecord& r) {
  std::ostringstream out;
  // Flag bytes are shown as numbers, so that a zero stays readable; 'N' appears as 78.
  out << "{module_name=\"" << field_text(r.module_name) << "\" pathname=\"" << field_text(r.pathname)
      << "\" patchname=\"" << field_text(r.patchname) << "\" pak_num=" << r.pak_num
      << " archive_path=\"" << field_text(r.archive_path) << "\" archive_volume=\""
      << field_text(r.archive_volume) << "\" backup_path=\"" << field_text(r.backup_path)
      << "\" carried=\"" << field_text(r.carried_text_1) << "\",\"" << field_text(r.carried_text_2)
      << "\"," << r.carried_value << " base_size=" << r.base_size << " apply_patch="
      << static_cast<int>(static_cast<unsigned char>(r.apply_patch))
      << " reserved=" << static_cast<int>(r.reserved_flag) << "," << static_cast<int>(r.reserved[0])
      << "," << static_cast<int>(r.reserved[1]) << "}";
  return out.str();
}

std::string compare_records(const std::vector<LogRecord>& expected,
                            const std::vector<LogRecord>& actual) {
  std::ostringstream out;
  // A differing length does not end the comparison; the records both lists have are still checked.
  if (expected.size() != actual.size())
    out << "expected " << expected.size() << " records, got " << actual.size() << "\n";
  for (std::size_t i = 0; i < expected.size() && i < actual.size(); ++i) {
    if (!same_record(expected[i], actual[i])) {
      out << "record " << i << " differs:\n  expected " << describe(expected[i])
          << "\n  actual   " << describe(actual[i]) << "\n";
      break;
    }
  }
  return out.str();
}

std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Unsigned, since a negative char would index outside digits.
    auto b = static_cast<unsigned char>(bytes[i]);
    if (i) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace qrb::support
