/*
 * Builds a module's full path on the target drive by plain joining; the record form first cuts
 * both fields at their terminators.
 */
#include "codec/log_record.h"

#include "codec/letter_case.h"

namespace qrb {

std::string module_path(const std::string& target_drive, std::string_view pathname,
                        std::string_view module_name) {
  std::string path = target_drive;
  path.append(pathname);
  if (!equal_folded(pathname, "\\")) path.push_back('\\');
  path.append(module_name);
  return path;
}

std::string module_path(const std::string& target_drive, const LogRecord& record) {
  return module_path(target_drive, field_text(record.pathname), field_text(record.module_name));
}

}  // namespace qrb
