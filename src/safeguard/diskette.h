#pragma once

#include <string>

// The archive media shared by archiving and backing up: \ARCHIVE and
// \BACKUP in the root of the archive drive (or of each ARCHIVE/BACKUP
// diskette), flat, one copy per module name; diskettes labelled with the
// package number followed by "VOL".
namespace qrb {

// With the archive drive current, makes `directory` ("\ARCHIVE" or
// "\BACKUP") current, creating it when it is missing. Ends the program when
// it can be neither made current nor created.
void prepare_safeguard_directory(const std::string& directory);

// Asks for the fix diskette until its \module.log opens.
void return_fix_diskette(const std::string& fix_path);

// The path of a safeguard copy: archive drive + "\ARCHIVE\" or "\BACKUP\" +
// module name.
std::string safeguard_copy_path(const std::string& archive_drive, const std::string& directory,
                                const std::string& module_name);

}  // namespace qrb
