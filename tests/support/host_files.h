#pragma once

// Files, directories and extended attributes on the host, seen from outside
// every drive: what a test puts in place before a run and reads back after.
// Paths are host paths, taken as given.
#include <map>
#include <string>
#include <string_view>

namespace qrb::support {

// user.* attributes by name, with their "user." prefix.
using Xattrs = std::map<std::string, std::string>;

// The file's bytes; "" when it cannot be read.
std::string read_host_file(const std::string& path);
// Writes `bytes` over the file, making the directories on the way; the
// test fails when it cannot.
void write_host_file(const std::string& path, std::string_view bytes);
// The same with mode `mode`: a script that a test runs.
void write_host_program(const std::string& path, std::string_view text, unsigned mode = 0755);
// Whether there is an entry of the name; a symbolic link counts, wherever
// it leads.
bool host_exists(const std::string& path);

// Sets or clears the immutable flag of a file or directory, which makes
// writes fail even for root: nothing can be created in an immutable
// directory, nor an immutable file replaced, renamed or deleted. 0, or the
// errno of the failure.
int set_immutable_flag(const std::string& path, bool on);
// Removes `dir` with everything below it, after making it all mutable and
// writable again: a test that took write access away does not keep its
// tree from going.
void remove_host_tree(const std::string& dir);

// The user.* attributes of `path`; of a symbolic link's target when
// `follow` (a swappable drive's slot stands for its medium).
Xattrs xattrs_of(const std::string& path, bool follow = false);
// One attribute of `path` (following a link); "<none>" when it has none of
// the name.
std::string xattr_of(const std::string& path, const std::string& name);
// Sets one attribute; the test fails when it cannot.
void set_xattr(const std::string& path, const std::string& name, std::string_view value);

// The volume label of a medium: user.qrb.volume of its host directory, ""
// when it has none.
std::string volume_label(const std::string& host_dir);
void set_volume_label(const std::string& host_dir, const std::string& label);

}  // namespace qrb::support
