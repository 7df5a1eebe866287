#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/host_status.h"
#include "host/qrb_path.h"

// Where a tool may reach the files named on its command line. The installer
// runs the tools in a module's directory with the drive table in the
// environment; a tool then resolves names exactly as the installer does,
// inside the drive that holds its working directory (a symbolic link that
// climbs out of the drive stays in it, ".." at the drive's root stays
// there), so that the module the tool changes is the one the installer
// archived. A tool run by hand in a directory that no drive holds is kept
// below its working directory instead: a name or a link that leads
// elsewhere is refused.
namespace qrb::tools {

struct ToolPlace {
  qrb::UniqueFd root;                   // the drive's directory, or the working directory
  std::vector<std::string> cwd_names;  // the working directory below root
  bool beneath = false;                // outside every drive: refuse what leaves root
  char drive = 0;                      // 'A' to 'Z' when in a drive
};

// Finds the drive of the table that QRB_DRIVES names whose directory holds
// the working directory (the innermost, when drives nest). Without a table,
// or with one that cannot be read, or outside its drives, the place is the
// working directory. A failure only when the working directory cannot be
// opened.
HostStatus find_tool_place(ToolPlace* place);

// Matches `name`, relative to the working directory, against the entries of
// the place, letter case folded as on the system (an exact spelling wins).
// A missing last component is no failure: *resolved then has exists false.
// A failure when a directory on the way is missing or the name leads
// outside the place.
HostStatus resolve_in_place(const ToolPlace& place, std::string_view name, qrb::ResolvedPath* resolved);

// Opens an existing entry of the place read-only, following a final link
// only as far as the place allows; a FIFO or a device is opened without
// waiting and without becoming the controlling terminal. The reason of a
// failure is what a tool says after the name: "not found", "it leads
// outside the drive" (or the working directory), or "cannot open: " and
// the host's words.
HostStatus open_read_in_place(const ToolPlace& place, const qrb::ResolvedPath& path, qrb::UniqueFd* fd);
// Whether the entry can be reached at all, whatever it is; the reasons are
// those of open_read_in_place.
HostStatus reach_in_place(const ToolPlace& place, const qrb::ResolvedPath& path);
// Whether the entry is a regular file that can be opened for reading.
bool is_regular_in_place(const ToolPlace& place, const qrb::ResolvedPath& path);
// Removes the entry and flushes its directory; an entry that is not there
// is no failure. The reason is the host's words alone.
HostStatus remove_in_place(const ToolPlace& place, const qrb::ResolvedPath& path);

// Opens the directory that holds `path`. The reason is the host's words
// alone.
HostStatus open_parent_in_place(const ToolPlace& place, const qrb::ResolvedPath& path, qrb::UniqueFd* fd);

}  // namespace qrb::tools
