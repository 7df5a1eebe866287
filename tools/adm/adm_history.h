#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// `qrbadm history`: the history of a target, one entry for each run that
// changed it, and the back-outs' own lines in it.
namespace qrb::adm {

// Whether `since` is a date ("2026-12-21") or a time in UTC
// ("2026-12-21T11:40:02Z", "2026-12-21 11:40"): the form compared with the
// history's times.
bool since_argument(const std::string& since, std::string* from);

// Status 0, or 1 when the history cannot be read (one that is not there is
// an empty history).
int run_history(const std::string& drive, const std::string& from, bool json, std::ostream& out);

// The line of a back-out or a commit ("backout", "commit") that changed the
// target, and its line in the system log.
void record_in_history(const std::string& drive, const std::string& event, std::int32_t pak_num,
                       const std::string& outcome, const std::vector<std::string>& modules);

}  // namespace qrb::adm
