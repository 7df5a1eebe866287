#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/host_status.h"

// The drive table: which host directory stands in for each drive letter.
// The file that the environment variable QRB_DRIVES names, or
// /etc/qrb/drives when it is not set, holds one drive a line:
//
//   # drive  host directory          options
//   A:       /mnt/floppy             removable capacity=1474560
//   B:       "fixes/pak 1234"        removable
//   C:       /srv/qrb/c
//
// '#' outside double quotes starts a comment; blank lines are ignored. The
// letter is A to Z in either case, each at most once. A host directory with
// blanks (or a '#') is written in double quotes; a relative one is taken
// relative to the directory of the table file. The options `removable` and
// `fixed` fix the answer of the disk device query, `capacity=BYTES` the size
// of a medium that a directory stands in for.
namespace qrb {

enum class DriveKind { from_host, removable, fixed };

struct DriveEntry {
  std::string host_dir;  // absolute
  DriveKind kind = DriveKind::from_host;
  std::optional<std::uint64_t> capacity;
  int line = 0;  // where the table names the drive
};

struct DriveTable {
  std::array<std::optional<DriveEntry>, 26> drives;
  std::string path;  // the table file, absolute
  // The entry of drive number `drive` (A = 1); nullptr when the table does
  // not name it.
  const DriveEntry* find(int drive) const;
};

constexpr const char* drive_table_variable = "QRB_DRIVES";
// The administrator's table, for a program started without QRB_DRIVES.
constexpr const char* default_drive_table = "/etc/qrb/drives";
constexpr std::size_t max_drive_table_bytes = 1 << 20;

// Parses the text of the table file `table_path` (absolute). A fault is a
// failure whose reason is one line, without its newline, that names the
// file and the line, whole: the table is the administrator's, and the
// line is printed as it stands.
HostStatus parse_drive_table(std::string_view text, const std::string& table_path, DriveTable* table);

// Reads and parses the table file `table_path`, the value of QRB_DRIVES;
// `fallback_path` when that is nullptr or empty (the variable is not set).
// A relative `table_path` is taken relative to the host's working
// directory, once, here. A fallback table that cannot be read is reported
// naming both the variable and the file. The reasons are whole lines, as
// above.
HostStatus load_drive_table(const char* table_path, DriveTable* table,
                            const char* fallback_path = default_drive_table);

}  // namespace qrb
