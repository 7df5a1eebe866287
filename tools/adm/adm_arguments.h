#pragma once

#include <string>

// The drive arguments of qrbadm's command line, and whether a drive holds a
// QRB system at all. A word that is not a drive is a wrong command line; a
// drive without \QRB\INSTALL is a finding: both would otherwise pass for a
// system with nothing installed, and a check built on them for a clean one.
namespace qrb::adm {

// A drive letter and a colon, nothing more ("C:", "c:").
bool is_drive_argument(const std::string& word);
// A drive letter, a colon and a path on that drive, or nothing ("B:\FIXES",
// "A:"), as the installer takes its package and archive.
bool is_qrb_path_argument(const std::string& word);
// The drive letter upper case: "c:" gives "C:".
std::string drive_argument(const std::string& word);

// "" when `drive` ("C:") holds \QRB\INSTALL; otherwise the line that says
// why there is no QRB system to look at, with its newline.
std::string missing_system_line(const std::string& drive);

}  // namespace qrb::adm
