#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/history_file.h"

// The history of a target (codec/history_file.h): appended by every run
// that changes the target, and one line for each such run in the system
// log. The history is for people: a line that cannot be written is passed
// over, and never stops or changes a run.
namespace qrb {

// \QRB\INSTALL\LOGU001.HST of `drive`.
std::string history_path(const std::string& drive);

// An entry of this program, user and run, now.
HistoryEntry history_entry(const std::string& event, std::int32_t pak_num,
                           const std::string& outcome, const std::vector<std::string>& modules);

// Appends `entry` durably, the whole file replaced in one step. 0 or the
// result code of the write.
int append_history(const std::string& drive, const HistoryEntry& entry);

// "install of package 1234 on C: applied: X.DLL Y.DLL", to the system log.
void log_history_entry(const std::string& drive, const HistoryEntry& entry);

// The installer's run: "started" once it begins to change the target, and
// its end, "applied" when it says so, "ended" for every other end of the
// program after the start.
void history_run_started(const std::string& drive, std::int32_t pak_num,
                         const std::vector<std::string>& modules);
void history_run_applied();

}  // namespace qrb
