#include "records/finding.h"

#include <utility>

#include "services/console.h"

namespace qrb {

Finding stop_finding(std::string code, std::string lines) {
  return Finding{std::move(code), false, std::move(lines), std::string()};
}

void end_on(const std::optional<Finding>& finding) {
  if (!finding || finding->asks) return;
  say("%s", finding->lines.c_str());
  if (!finding->hint_path.empty()) hint_host_file(finding->hint_path);
  end_program();
}

}  // namespace qrb
