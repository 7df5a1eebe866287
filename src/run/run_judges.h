#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "records/finding.h"

// The run sequence's own judges before the first change, shared with
// qrbadm's plan (see records/finding.h).
namespace qrb {

struct Installation;

// The manifest FIX-PATH\module.log, read into `tables`: one that cannot be
// opened ("manifest_missing") or cannot be used ("manifest_unusable") ends
// the run before anything on any drive changes.
std::optional<Finding> judge_manifest(const std::string& fix_path, Installation* tables);

// The package's digest file, judged with the manifest: one that cannot be
// used ("digests_unusable") ends the run before anything changes. A usable
// one is kept in `tables` for the copy on the target.
std::optional<Finding> judge_package_digests(const std::string& fix_path,
                                             Installation* tables);

// A module or patch file of the manifest that lands, on the target, on a
// file the package does not own: the installer's own directory or files
// ("installer_file_landing"), or a module of the package
// ("patch_file_over_module"). A pathname that does not start at the root
// is resolved from the current directory of the target drive.
std::optional<Finding> judge_landing_places(const Installation& tables,
                                            const std::string& target_drive);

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
