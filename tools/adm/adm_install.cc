#include "adm/adm_install.h"

#include "adm/adm_target.h"
#include "host/run_program.h"
#include "codec/log_record.h"
#include "codec/letter_case.h"

namespace qrb::adm {

InstallOutcome run_install(const std::string& fix_path, const std::string& target,
                           const std::string& archive) {
  InstallOutcome result;
  result.plan = make_plan(fix_path, target, archive);
  // A package that an interrupted back-out left in the log is installed
  // only in the log: that is no success.
  for (const Condition& c : result.plan.conditions)
    if (c.code == "backout_unfinished") {
      result.outcome = InstallResult::refused;
      return result;
    }
  if (result.plan.installed) {
    result.outcome = InstallResult::already_installed;
    return result;
  }
  if (result.plan.verdict != PlanVerdict::ready) {
    result.outcome = InstallResult::refused;
    return result;
  }
  TargetLog before;
  read_target_log(target, &before);
  std::string installer = tools::program_beside_self("qrbfix");
  result.ran = tools::run_collecting_output(installer, {fix_path, target, archive},
                                            &result.installer_output, &result.installer_status)
                   .ok();
  // The installer's words are for a person; whether the package stands is
  // read from the log: every planned module recorded for the package, in
  // records that the log did not hold before, and no work copy left.
  TargetLog after;
  bool readable = read_target_log(target, &after);
  result.work_copy = after.work_present && !after.work_merged;
  if (readable) {
    for (std::size_t i = before.log.size(); i < after.log.size(); ++i)
      if (after.log[i].pak_num == result.plan.pak_num)
        result.recorded.push_back(field_text(after.log[i].module_name));
  }
  bool all = !result.plan.modules.empty();
  for (const ModulePlan& m : result.plan.modules) {
    bool found = false;
    for (const std::string& name : result.recorded) found = found || equal_folded(name, m.name);
    all = all && found;
  }
  result.outcome = result.ran && readable && all && !result.work_copy ? InstallResult::applied
                                                                       : InstallResult::failed;
  return result;
}

int outcome_status(const InstallOutcome& outcome) {
  return outcome.outcome == InstallResult::applied ||
                 outcome.outcome == InstallResult::already_installed
             ? 0
             : 1;
}

const char* install_result_word(InstallResult result) {
  switch (result) {
    case InstallResult::applied: return "applied";
    case InstallResult::already_installed: return "already_installed";
    case InstallResult::refused: return "refused";
    case InstallResult::failed: return "failed";
  }
  return "failed";
}

}  // namespace qrb::adm
