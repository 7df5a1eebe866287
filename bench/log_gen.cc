// log_gen: writes an installation log of N records to a host file, for the
// log benchmarks. Each record is a fixed module of its own package, so that
// the log refuses no package the benchmarks install (their numbers are
// below 5000) and names none of their modules (theirs begin with "M").
//
// usage: log_gen N HOST_PATH [long]
//   long: every record has a pathname of 60 characters and both an archive
//   and a backup path of 200, as on a system with deep directory trees; the
//   listing then has three times the text to format that short paths give.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codec/log_record.h"
#include "services/text_stream.h"

namespace {

qrb::LogRecord record_number(unsigned long i) {
  qrb::LogRecord record{};
  char name[20];
  std::snprintf(name, sizeof name, "L%06lu.DLL", i % 1000000);
  qrb::set_field(record.module_name, name);
  qrb::set_field(record.pathname, i % 3 == 0 ? "\\QRB\\DLL" : "\\QRB\\SYSTEM\\DRIVERS");
  std::string patch = name;
  patch.replace(patch.size() - 3, 3, "PAT");
  qrb::set_field(record.patchname, patch);
  record.pak_num = static_cast<std::int32_t>(5000 + i / 50);
  record.base_size = static_cast<std::uint32_t>(1048576 + i);  // some hold a 0x0A byte
  record.apply_patch = i % 2 == 0 ? 'Y' : 'N';
  std::string copy = std::string(i % 2 == 0 ? "D:\\ARCHIVE\\" : "D:\\BACKUP\\") + name;
  qrb::set_field(i % 2 == 0 ? record.archive_path : record.backup_path, copy);
  return record;
}

// A directory name of `width` characters, made of 8-letter levels.
std::string deep_directory(const char* drive, unsigned long i, std::size_t width) {
  std::string dir = drive;
  for (unsigned level = 0; dir.size() + 9 <= width; ++level) {
    char part[16];
    std::snprintf(part, sizeof part, "\\D%02u%05lu", level, (i + level) % 100000);
    dir += part;
  }
  dir.resize(width, 'X');
  return dir;
}

qrb::LogRecord long_record_number(unsigned long i) {
  qrb::LogRecord record = record_number(i);
  std::string name = qrb::field_text(record.module_name);
  qrb::set_field(record.pathname, deep_directory("", i, 60));
  qrb::set_field(record.archive_path, deep_directory("D:", i, 200 - name.size() - 1) + "\\" + name);
  qrb::set_field(record.backup_path, deep_directory("E:", i, 200 - name.size() - 1) + "\\" + name);
  return record;
}

}  // namespace

int main(int argc, char** argv) {
  bool long_paths = argc == 4 && std::strcmp(argv[3], "long") == 0;
  if (argc != 3 && !long_paths) {
    std::fprintf(stderr, "usage: log_gen N HOST_PATH [long]\n");
    return 2;
  }
  unsigned long n = std::strtoul(argv[1], nullptr, 10);
  std::string content;
  content.reserve(4 + n * qrb::log_record_size);
  auto count = static_cast<std::uint32_t>(n);
  content.append(reinterpret_cast<const char*>(&count), sizeof count);
  for (unsigned long i = 0; i < n; ++i) {
    qrb::LogRecord record = long_paths ? long_record_number(i) : record_number(i);
    content.append(reinterpret_cast<const char*>(&record), sizeof record);
  }
  std::string stored = qrb::text_encode(content);
  FILE* f = std::fopen(argv[2], "wb");
  if (f == nullptr || std::fwrite(stored.data(), 1, stored.size(), f) != stored.size() ||
      std::fclose(f) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
