// log_gen: writes an installation log of N records to a host file, for the
// log benchmarks. Each record is a fixed module of its own package, so that
// the log refuses no package the benchmarks install (their numbers are
// below 5000) and names none of their modules (theirs begin with "M").
//
// usage: log_gen N HOST_PATH
#include <cstdio>
#include <cstdlib>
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: log_gen N HOST_PATH\n");
    return 2;
  }
  unsigned long n = std::strtoul(argv[1], nullptr, 10);
  std::string content;
  content.reserve(4 + n * qrb::log_record_size);
  auto count = static_cast<std::uint32_t>(n);
  content.append(reinterpret_cast<const char*>(&count), sizeof count);
  for (unsigned long i = 0; i < n; ++i) {
    qrb::LogRecord record = record_number(i);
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
