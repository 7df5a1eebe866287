#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "adm/adm_plan.h"

// An install for scripts: planned first, run only when it needs no answer,
// and judged afterwards from the log and the work copy.
namespace qrb::adm {

struct InstallOutcome {
  // "applied", "already_installed", "refused" (the plan found a question or
  // a refusal; nothing ran) or "failed" (the installer ran and the log does
  // not show the package).
  std::string outcome;
  Plan plan;
  bool ran = false;
  std::string installer_output;  // everything the installer printed
  int installer_status = 0;
  bool work_copy = false;  // LOGU001.BAK left behind
  std::vector<std::string> recorded;  // the package's modules in the log
};

InstallOutcome run_install(const std::string& fix_path, const std::string& target,
                           const std::string& archive);

// 0 for applied and already installed, 1 otherwise.
int outcome_status(const InstallOutcome& outcome);

}  // namespace qrb::adm
