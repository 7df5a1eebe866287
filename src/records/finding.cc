#include "records/finding.h"

#include <utility>

#include "services/console.h"

namespace qrb {

Finding stop_finding(std::string code, std::string lines) {
  return Finding{std::move(code), false, std::move(lines)};
}

void end_on(const std::optional<Finding>& finding) {
  if (!finding || finding->asks) return;
  say("%s", finding->lines.c_str());
  end_program();
}

}  // namespace qrb
