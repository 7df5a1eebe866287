#pragma once

#include <cstdint>
#include <string>

#include "services/ending.h"

// File services and the size-based level check. Results are the platform's
// result codes unless said otherwise.
namespace qrb {

// Copies `from` over `to` with every extended attribute, atomically; an
// existing target is replaced.
int copy_file(const std::string& from, const std::string& to);
int delete_file(const std::string& path);
// 0 and *size = the stored length in bytes; 1 when it cannot be read.
int file_size(const std::string& path, std::int64_t* size);
// Appends every byte of the file to *bytes: 0, or the result code of the
// open or of the read that failed.
int read_whole_file(const std::string& path, std::string* bytes);
// True when both files can be read to the end and hold the same bytes.
bool same_content(const std::string& a, const std::string& b);
// Sets *differs to whether the file has other than `expected` bytes. A size
// that cannot be read ends the run with "Could not get file size of %s.
// Program ended. \n".
Ending check_level_size(const std::string& path, std::uint32_t expected, bool* differs);
// For dexo.dll only: brings back the base-level copy that the system keeps
// in \qrb\archive\qrb\dll, placing one in \archive of the target drive and
// one over the module. 1 when the module is now at base level, 0 when not.
int restore_dexo_base(const std::string& target_drive, std::uint32_t base_size,
                      const std::string& module_path, const std::string& module_name);
// Whether restore_dexo_base has a copy to bring back: the module is
// dexo.dll and the system's copy opens with `base_size` bytes.
bool dexo_base_copy_serves(const std::string& target_drive, std::uint32_t base_size,
                           const std::string& module_name);

}  // namespace qrb
