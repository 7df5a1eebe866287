#pragma once

#include <optional>
#include <string>

#include "services/ending.h"

// What a judge of the run finds on the way to the first change, as a value:
// the run sequence prints it and ends where it stops, and qrbadm's plan
// shows it. A judge reads through the platform, prints nothing and ends
// nothing; no finding (std::nullopt) lets the run go on.
namespace qrb {

struct Finding {
  std::string code;   // the name the plan gives it, e.g. "archive_space"
  bool asks = false;  // the installer asks a question there; otherwise it ends
  std::string lines;  // what the installer prints for it, each line with its newline
  // A file that the lines name with a result code: its host name goes to
  // the hint stream after them (hint_host_file). Empty for none.
  std::string hint_path;
};

// A finding that ends the run.
Finding stop_finding(std::string code, std::string lines);

// The ending of a finding that stops: its lines, then its hint. The run
// goes on when there is none or it only asks.
Ending end_on(const std::optional<Finding>& finding);

}  // namespace qrb
