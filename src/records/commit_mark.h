#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/installer_files.h"

// The commit mark, \QRB\INSTALL\LOGU001.CMT: 8 bytes, "QCMT" and a package
// number, 32-bit little-endian, written by `qrbadm commit`. That package and
// every package whose records begin before its last record in the log are
// committed: the saved copies that only their back-outs need are deleted,
// no re-fix keeps a replaced level for them any more, and they cannot be
// backed out.
namespace qrb {

// The package number of the mark at `path`; 0 when there is none (no
// package is committed), -1 when a file is there but is no mark of this
// form or cannot be read.
std::int32_t read_commit_mark(const std::string& path);
// Puts the mark for `pak_num` at `path` in one step.
int write_commit_mark(const std::string& path, std::int32_t pak_num);

// Whether `pak_num` is committed by the mark `mark` (a read_commit_mark
// result), given the package numbers of the log's records in file order.
// A mark whose package the log does not name commits nothing.
bool is_committed(std::int32_t pak_num, std::int32_t mark, const std::vector<std::int32_t>& log_pak_nums);

}  // namespace qrb
