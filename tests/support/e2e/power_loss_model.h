#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host_files.h"

// What a POSIX file system may keep of a run through a power loss, built
// from the run's strace log (strace -f -y -xx -s <large>: every descriptor
// with its path, every string in hex, every byte written).
//
// Each traced call that changes a file or a directory below the model's
// tree changes the model's live state; a flush (fsync, fdatasync, syncfs)
// makes the live state of what it flushes durable. At a power loss, a change
// that no flush made durable may be lost:
//   - content:  the bytes, attributes and mode of a file not flushed since
//               they changed (a new file never flushed is empty);
//   - entries:  the names of a directory not flushed since a name in it was
//               created, renamed or removed (a new directory is a name of
//               its parent);
//   - link:     the inode behind a name (a file given its name by linkat, a
//               new directory) whose raised link count was never flushed
//               with the inode itself: on a file system that does not
//               journal its metadata the name reaches the disk while the
//               inode there is still free, and the file-system check clears
//               the name.
// The power-loss points are the moments just before and right after each
// flush, and the end of the run; each point gives a state with everything
// pending lost, with each pending change lost alone and in pairs, and with
// all of them lost but one. (A crash with nothing lost, at any call, is the
// kill that crash_test.cc strikes.)
namespace qrb_e2e {

// A file or directory of a state, as it is put on the host.
struct DiskEntry {
  bool is_dir = false;
  std::string content;
  qrb::support::Xattrs xattrs;
  unsigned mode = 0644;
  bool operator==(const DiskEntry&) const = default;
};
// Paths below the model's root: "C" is a top directory (a drive),
// "C/QRB/DLL/X.DLL" a file in it.
using DiskTree = std::map<std::string, DiskEntry>;

struct PowerLossState {
  DiskTree tree;
  std::string describe;  // the point and what was lost there
};

struct PowerLossStates {
  std::string error;                   // why the log could not be followed; "" when it could
  int calls = 0;                       // calls in the log
  int model_calls = 0;                 // of those, the ones that changed the model's tree
  int points = 0;                      // power-loss points
  int built = 0;                       // states built at those points, before duplicates are dropped
  std::vector<PowerLossState> states;  // distinct, in the order first met
  DiskTree end;                        // the live state at the end, nothing lost
  // What a power loss right after the run may still take: the changes not
  // flushed when it ended ("content of C/X", "names in C/QRB").
  std::vector<std::string> lost_at_end;
};

// Follows the log `trace` from the tree found now below host directory
// `root` in its directories `tops` and `sources` (which the run reads from
// and does not change), and builds the distinct states that a power loss
// during the run may leave in `tops`. `umask` is the run's.
PowerLossStates power_loss_states(const std::string& trace, const std::string& root,
                                  const std::vector<std::string>& tops,
                                  const std::vector<std::string>& sources, unsigned umask);

// Puts the directories `tops` of `tree` below `root`, in place of whatever
// is there.
void put_disk_tree(const DiskTree& tree, const std::string& root, const std::vector<std::string>& tops);

// The tree below `root`'s directories `tops` as it is now.
DiskTree read_disk_tree(const std::string& root, const std::vector<std::string>& tops);

}  // namespace qrb_e2e
