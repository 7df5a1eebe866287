/*
 * Builds findings and turns them into the Ending of a run.
 */
#include "records/finding.h"

#include <utility>


namespace qrb {

Finding stop_finding(std::string code, std::string lines) {
  return Finding{std::move(code), false, std::move(lines), std::string()};
}

Ending end_on(const std::optional<Finding>& finding) {
  // A finding that asks gives the default Ending, just as no finding does; its lines are not used
  // here.
  if (!finding || finding->asks) return Ending();
  Ending ending = Ending::with(finding->lines);
  if (!finding->hint_path.empty()) ending.then_hint(finding->hint_path);
  return ending;
}

}  // namespace qrb
