#pragma once

#include <string>
#include <vector>

// The attribute tool, \QRB\ATRKIT.EXE on the system:
//   atrkit FILE HOLDFILE /S    save FILE's user.* attributes into HOLDFILE
//   atrkit FILE HOLDFILE /J    give FILE the saved attributes, remove HOLDFILE
// Names are matched with letter case folded as on the system. A save leaves
// FILE's own attributes in place, so a run stopped between the save and the
// restore loses nothing. A save of a file without attributes removes any
// HOLDFILE and makes none; a restore refuses a hold file saved for another
// file. Both change files only by atomic replacement (hold_file.h).
//
// Exit status: 0 done, 1 failed (nothing changed), 2 wrong command line.
namespace qrb {
struct ResolvedPath;
}

namespace qrb::tools {

class ToolOutput;
struct ToolPlace;

int run_atrkit(const std::vector<std::string>& args, ToolOutput& out, ToolOutput& err);

// The two actions, on names resolved in the tool's place
// (common/tool_place.h); `hold_shown` names the hold file in messages.
// Each returns false with *error set and changes nothing on failure.
bool save_attributes(const ToolPlace& place, const qrb::ResolvedPath& file, const qrb::ResolvedPath& hold_path,
                     const std::string& hold_shown, std::string* error);
bool join_attributes(const ToolPlace& place, const qrb::ResolvedPath& file, const qrb::ResolvedPath& hold_path,
                     const std::string& hold_shown, std::string* error);

}  // namespace qrb::tools
