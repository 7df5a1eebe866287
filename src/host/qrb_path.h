#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "host/real_platform_internal.h"

// The system's path names on the host. A path is a byte string: `X:\a\b`
// names the components a, b under the root of drive X; `\a\b` the same on
// the current drive; `a\b` and `X:a\b` start at the current directory of the
// current drive, or of drive X. '\' and '/' both separate. "." and ".." are
// taken out lexically, inside the drive: ".." at the root stays there.
namespace qrb {

constexpr int drive_count = 26;
constexpr std::size_t max_component_bytes = 255;
constexpr std::size_t max_path_bytes = 4095;

// The process state that relative names depend on: the current drive
// (A = 1) and each drive's current directory as names under its root.
struct PathState {
  int current_drive = 3;
  std::array<std::vector<std::string>, drive_count + 1> current_dirs;
};

// A path reduced to its drive and the names under that drive's root; nothing
// on the host has been looked at yet.
struct QrbLocation {
  int drive = 0;
  std::vector<std::string> parts;
};

// 0, or: 15 for a drive prefix that is no letter, 123 for a NUL or control
// byte in the path, 206 for a component or a whole path that is too long,
// 3 for an empty path.
int locate_qrb_path(std::string_view path, const PathState& state, QrbLocation* location);

// A location matched against the entries on the host.
struct ResolvedPath {
  UniqueFd root;                   // the drive's mapped directory
  int drive = 0;
  std::vector<std::string> names;  // the host's spelling; the last one as given when it is missing
  bool exists = false;             // whether the last name is an existing entry (the root always is)

  bool is_root() const { return names.empty(); }
  // '/'-joined names below the root; "." for the root itself.
  std::string relative() const;
  std::string parent_relative() const;
  const std::string& leaf() const { return names.back(); }
};

// Matches each part of `location` against the entries below `root_fd`: the
// entry spelled exactly so when there is one, else one equal to it with
// A to Z folded. 0, 3 when a directory on the way does not exist, or the
// host's failure. A missing last part is not a failure: *resolved then has
// exists = false and that part spelled as given.
int match_location(int root_fd, const QrbLocation& location, ResolvedPath* resolved);

// The entry in the directory `dir_fd` that `name` stands for, as above; false
// when there is none (*err = 0) or the directory cannot be read (*err = errno).
bool find_entry(int dir_fd, const std::string& name, std::string* found, int* err);

}  // namespace qrb
