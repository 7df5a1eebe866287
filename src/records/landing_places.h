#pragma once

#include <string>

// Where the files of a package land on the target, for what the manifest
// alone cannot tell: a directory that is another through a symbolic link,
// a pathname that does not start at the root (the installer resolves it
// from \QRB\INSTALL, which it makes current on the target). The manifest's
// own checks (decode_manifest) have refused what the names show. Both look
// at the manifest of the tables they are given; the installer and qrbadm's plan refuse a package on
// what they find.
namespace qrb {

struct Installation;

// A module whose directory on the target is one the installer fills itself
// (the back-out's staging directory \QRB\INSTALL\BACKOUT), or a module or
// patch file of an installer's own name (LOGU001.QRB and the others) whose
// directory on the target is \QRB\INSTALL.
struct InstallerFileLanding {
  bool found = false;
  bool directory = false;   // the module lands in the installer's own directory
  bool patch_file = false;  // the patch file lands on the installer's file, not the module
  std::string name;         // the module or patch file, as the manifest names it
  std::string module_name;  // the module it belongs to
  std::string landing;      // the file it replaces, or the directory, as a full path
};
InstallerFileLanding find_installer_file_landing(const Installation& tables,
                                                 const std::string& target_drive);

// A patch file that lands on a module of the package. A patch file is
// copied into its module's directory before the patch tool runs, so under
// the name of a module of that directory it would replace that module
// before it was archived.
struct PatchFileOverModule {
  bool found = false;
  std::string patchname;    // the patch file, as the manifest names it
  std::string module_name;  // the patched module it belongs to
  std::string landing;      // the module it would replace, as a full path
};
PatchFileOverModule find_patch_file_over_module(const Installation& tables,
                                                const std::string& target_drive);

// Nothing is found where a directory cannot be reached; `target_drive` is
// the drive argument ("C:").

}  // namespace qrb
