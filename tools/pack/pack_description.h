#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The description file from which qrbpack builds a fix package. One
// statement a line; '#' starts a comment; words are separated by blanks, and
// a value with blanks is written in double quotes:
//
//   package 12
//   module X.DLL dir=\QRB\DLL base=ga/X.DLL new=v12/X.DLL patch=X.PAT
//   module Y.DLL dir=\QRB\DLL base=ga/Y.DLL new=v12/Y.DLL replace text1=A1 value=7
//
// `package` gives pak_num, once, before the modules. Each `module` line
// gives module_name, then:
//   dir=      pathname, the module's directory on the target ('/' may stand
//             for '\'); "\" for the root
//   base=     the module at the base level (sets base_size)
//   new=      the module at the package's level (sets level_sizes)
//   patch=N   deliver a patch file named N; `patch` alone names it after
//             the module with the extension .PAT
//   replace   deliver the whole new module instead
//   text1= text2= value=   carried_text_1, carried_text_2, carried_value
// Files are relative to the description file's directory.
namespace qrb::tools {

struct PackModule {
  int line = 0;
  std::string module_name;
  std::string pathname;
  std::string base_file;
  std::string new_file;
  bool patch = true;
  std::string patchname;
  std::string carried_text_1;
  std::string carried_text_2;
  std::int32_t carried_value = 0;
};

struct PackDescription {
  std::int32_t pak_num = 0;
  std::vector<PackModule> modules;
};

// Parses the text of a description file found in `dir`. On failure *error
// names the line: "line 4: module X.DLL has no new=".
bool parse_description(const std::string& text, const std::string& dir, PackDescription* desc,
                       std::string* error);

}  // namespace qrb::tools
