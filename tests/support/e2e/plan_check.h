#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/harness.h"

// The check that an install and qrbadm's plan of it agree. Before the
// install, `qrbadm --json plan` is run with the installer's three
// arguments and must leave every drive as it was, attributes included;
// after it, the plan's verdict on every module and on the whole run is held
// against what the installer did, read from the log records, the work copy
// and whether the run ended with the log updated.
namespace qrb_e2e {

// Runs the plan, then the installer with `answers`, and checks them
// against each other; returns the installer's result.
RunResult install_checked_against_plan(Sandbox& box, const std::vector<std::string>& args,
                                       std::string_view answers);

// What a test may hold the plan to besides: its verdict and the codes of
// every condition it found, the run's and the modules' alike.
struct PlanSeen {
  std::string verdict;
  std::vector<std::string> codes;
  std::vector<std::string> texts;  // the text of each condition of `codes`
  std::string reason;              // a refusal's
  std::uint64_t diskette_room = 0;  // a removable archive's room of a diskette
  bool diskette_room_known = false;  // false where the plan gives no number
};
RunResult install_checked_against_plan(Sandbox& box, const std::vector<std::string>& args,
                                       std::string_view answers, PlanSeen* seen);

// The line with which the installer asks its first question in `out`;
// empty when it asked none.
std::string first_question(const std::string& out);

// The installer's last `count` lines of `out` as the plan joins a
// finding's lines: each trimmed, empty ones left out, joined by a space.
std::string last_lines_joined(const std::string& out, std::size_t count);

}  // namespace qrb_e2e
