#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "records/finding.h"

// The run sequence's own judges before the first change, shared with
// qrbadm's plan (see records/finding.h).
namespace qrb {

// A fixed archive drive must hold `needed` bytes (the package's archive
// copies and the levels its re-fixes keep) with 1024 bytes to spare, measured as the installer measures free
// space (a 32-bit count that says at most 4 GiB less one byte). Diskettes
// are measured one module at a time later; this judges only a fixed drive.
std::optional<Finding> judge_archive_room(const std::string& archive_drive,
                                          std::uint64_t needed);

// What stops the run where it takes its lock on \qrb\install of
// `target_drive` with the result code `rc`: another run holds it, or the
// directory cannot be opened (it could not be created, or it is a link
// that leads off the drive).
std::optional<Finding> judge_install_lock(int rc, const std::string& target_drive);

// The work copy \QRB\INSTALL\LOGU001.BAK of `target_drive` must be
// replaceable before any module changes: a run that could not record its
// modules must not change them. The probe is dropped uncommitted.
std::optional<Finding> judge_work_copy_writable(const std::string& target_drive);

}  // namespace qrb
