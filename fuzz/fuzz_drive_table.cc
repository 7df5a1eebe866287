// The drive table that QRB_DRIVES names. A table the parser accepts maps
// each letter at most once onto an absolute, clean host directory; a
// refusal names the table file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/drive_table.h"

namespace {

constexpr const char* table_path = "/srv/qrb/drives.tab";

void check_entry(const qrb::DriveEntry& entry) {
  const std::string& dir = entry.host_dir;
  if (dir.empty() || dir[0] != '/') std::abort();
  if (dir.find('\0') != std::string::npos) std::abort();
  if (entry.line <= 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  qrb::DriveTable table;
  if (qrb::HostStatus parsed = qrb::parse_drive_table(text, table_path, &table); !parsed.ok()) {
    const std::string& error = parsed.reason();
    if (parsed.rc() != qrb::rc_invalid_parameter) std::abort();
    if (error.find(table_path) == std::string::npos) std::abort();
    if (error.find('\n') != std::string::npos) std::abort();
    return 0;
  }
  for (int drive = 1; drive <= 26; ++drive)
    if (const qrb::DriveEntry* entry = table.find(drive)) check_entry(*entry);
  if (table.find(0) != nullptr || table.find(27) != nullptr) std::abort();
  return 0;
}
