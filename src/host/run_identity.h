#pragma once

#include <string>

// Who runs, and when, as the history of a target records it, and the
// system log that an administrator's tools watch.
namespace qrb {

// The current time in UTC, "2026-12-21T11:40:02Z".
std::string utc_now();
// The name of the user that runs the program (its uid where the user has
// no name), and the program's own name.
std::string user_name();
std::string program_name();
// A name for this run that no other run on the host shares while it lives
// and rarely after: the process and its start, "4242.1797852499".
std::string run_id();
// One line to the system log (the journal), facility user, priority
// notice, tagged with the program's name.
void log_to_system(const std::string& line);

}  // namespace qrb
