#pragma once

#include <string>

// The two patch loops: each walks its work list once, in order, and brings
// every module not yet at the new level to it, recording it at once.
namespace qrb {

void first_fix_patch_loop(const std::string& fix_path, const std::string& target_drive,
                          const std::string& archive_drive);
void refix_patch_loop(const std::string& fix_path, const std::string& target_drive,
                      const std::string& archive_drive);

}  // namespace qrb
