#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "adm/adm_plan.h"

// An install for scripts: planned first, run only when it needs no answer,
// and judged afterwards from the log and the work copy.
namespace qrb::adm {

// refused: the plan found a question or a refusal, and nothing ran;
// failed: the installer ran and the log does not show the package.
enum class InstallResult { applied, already_installed, refused, failed };

// Its word in the JSON: "applied", "already_installed", "refused", "failed".
const char* install_result_word(InstallResult result);

struct InstallOutcome {
  InstallResult outcome = InstallResult::refused;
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
