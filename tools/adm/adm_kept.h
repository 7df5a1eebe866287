#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "codec/log_record.h"

// The levels that re-fixes keep in \BACKUP\PAK<pak_num> of a fixed archive
// drive (codec/kept_level.h), and the commit mark (records/commit_mark.h),
// as the back-out, status and plan see them.
namespace qrb::adm {

// For a re-fix record whose backup copy does not hold the level before its
// package: the kept level of that package beside it, when `proves` holds
// it to be that level. True, with *source set to it, when it does.
bool take_kept_level(const LogRecord& refix,
                     const std::function<bool(const std::string& path)>& proves,
                     std::string* source);

// Deletes the kept levels of the package of `records` (its re-fix records)
// on fixed drives; a level that is not there is no failure. rc_ok, or the
// result code of the first delete that failed, with *path set to its file.
int delete_kept_levels(const std::vector<LogRecord>& records, std::string* path);

// Whether `path`, where a back-out would stage a copy, is a module that a
// record of `log` names on `drive` (by its spelling or as the same file):
// staging would write over that module, and a refusal would delete it.
bool is_module_of_log(const std::string& drive, const std::vector<LogRecord>& log, const std::string& path);

// The package numbers of `log`'s records in file order.
std::vector<std::int32_t> log_packages(const std::vector<LogRecord>& log);

// The commit mark of `drive` ("C:"): 0 when none, -1 when damaged.
std::int32_t commit_mark_of(const std::string& drive);

// Whether `pak_num` is committed on `drive`, whose log is `log`.
bool committed_on(const std::string& drive, std::int32_t pak_num, const std::vector<LogRecord>& log);

}  // namespace qrb::adm
