#pragma once

#include <string>
#include <vector>

// The patch tool, PATCH.EXE on a fix package:
//   qrbpatch [/Q] [/NOP] [/NOSUBDIRSEARCH] -f:MODULE PATCHFILE
// MODULE and PATCHFILE name files in the working directory, letter case
// folded as on the system; without /NOSUBDIRSEARCH a module that is not
// there is looked for in the subdirectories, where exactly one must match.
// The module is replaced only by a checked result, with its mode and user.*
// attributes, in one atomic step.
//
// Exit status: 0 when the module is at the patch's new level (also when it
// was already), 1 when it is not and the module is unchanged, 2 for a wrong
// command line.
namespace qrb::tools {

class ToolOutput;

int run_qrbpatch(const std::vector<std::string>& args, ToolOutput& out, ToolOutput& err);

}  // namespace qrb::tools
