#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "services/ending.h"

// Drive, directory and volume services. A drive argument is a string whose
// first character is a drive letter ("A:", "c:", "A:\FIX"); only that
// character counts. Each service returns the platform's result code
// unchanged and prints nothing.
namespace qrb {

class Lock;

// The first character mapped to upper case ('a' to 'z' only) minus 64: A = 1.
int drive_number(const std::string& drive_argument);

int set_default_drive(const std::string& drive_argument);
int set_current_directory(const std::string& path);
int create_directory(const std::string& path);
// The exclusive lock of an installation directory, held by *lock until it is
// destroyed; 33 when another installer run holds it (platform.h).
int lock_install_directory(const std::string& path, std::unique_ptr<Lock>* lock);
// 0: the file exists and no other process has it open; 2, 3 or 110: it is
// not there; 32 or 33: another process holds it; 21: drive not ready.
int open_test(const std::string& path);
// 0: the file exists and can be opened for reading, however many other
// processes read or run it meanwhile; 2, 3, 5, 21 as for open_test. The test
// for files that another run may be reading at the same moment (a package's
// tool, patch files and replacement modules, an archived copy), where
// open_test would report them in use.
int read_test(const std::string& path);
// 0 for a removable medium, 1 for a fixed disk or a drive that cannot be
// opened. A failing device query also gives 1: the installer's steps ask
// through drive_kind, which ends the run on it.
int is_fixed_drive(char letter);
int is_fixed_drive_of(const std::string& drive_argument);
// Sets *fixed as is_fixed_drive_of would; a failing device query ends the
// run with "DiskQuery error = %d\n".
Ending drive_kind(const std::string& drive_argument, bool* fixed);
// Free bytes, clamped at 0xFFFFFFFF. 0 when the drive cannot be queried, so
// that no space test passes on a drive that did not answer.
std::uint32_t free_space(const std::string& drive_argument);
// `label` has at most 11 characters; a longer one is refused with 87.
int set_volume_label(const std::string& drive_argument, const std::string& label);
// The label of the medium in the drive that `drive_argument` names; empty
// when it has none. 21 when the drive holds no medium.
int volume_label(const std::string& drive_argument, std::string* label);
// The decimal `pak_num` followed by "VOL": 12 gives "12VOL".
std::string volume_name(std::int32_t pak_num);

}  // namespace qrb
