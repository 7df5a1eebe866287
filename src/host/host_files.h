#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_status.h"
#include "host/real_platform_internal.h"
#include "host/xattrs.h"

namespace qrb {

struct ResolvedPath;
class PendingFile;

// The parts of a host path: its directory ("." for a bare name) and its
// last name.
std::string directory_of(const std::string& path);
std::string name_of(const std::string& path);

}  // namespace qrb

// Host file operations of the tools. Every function that can fail returns
// a HostStatus (host/host_status.h) whose reason leaves out the file's
// name; the tool prints it after the name.
namespace qrb::tools {

// A failed open of the host file `path` with `err`: "cannot open: " and the
// host's words. A missing name is 2, or 3 when the directory that would
// hold it is missing as well, as the platform's walk tells them apart.
HostStatus open_failed(const std::string& path, int err);

// Reads a whole regular file; refuses one larger than max_bytes.
HostStatus read_file(const std::string& path, std::size_t max_bytes, std::string* content);
HostStatus read_open_file(int fd, std::size_t max_bytes, std::string* content);

// A regular file's bytes, mapped read-only for the object's life: no copy
// and no zeroed buffer, the pages shared with the page cache. A file cut
// short by another process while mapped ends the program (SIGBUS), so map
// only files that nothing else writes while the tool runs.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  // Refuses a file larger than max_bytes, as read_open_file does.
  HostStatus map(int fd, std::size_t max_bytes);
  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};
// Opens a regular file for reading: "cannot open: ..." or "not a regular
// file" when it fails.
HostStatus open_regular(const std::string& path, qrb::UniqueFd* fd, std::uint64_t* size);
// The size of a regular file; false when there is none of that name.
bool regular_file_size(const std::string& path, std::uint64_t* size);
bool is_directory(const std::string& path);
// Creates a directory and flushes it and its parent, so that it survives a
// power loss with what goes into it; one that is there already is no
// failure. The reason is the host's words alone.
HostStatus make_directory(const std::string& path);
// Removes a file; one that is not there is no failure. The reason is the
// host's words alone.
HostStatus remove_file(const std::string& path);
// The directory that the running program was started from, as the kernel
// tells it; "" when it cannot be told.
std::string own_program_directory();
// Whether standard error is a terminal (for a progress line).
bool error_output_is_terminal();

// Reads exactly n bytes at offset.
HostStatus read_at(int fd, void* buffer, std::size_t n, std::uint64_t offset);

// What a replacement keeps of the file it replaces.
struct FileLook {
  unsigned mode = 0644;  // permission bits
  XattrList xattrs;
};
HostStatus look_of(const std::string& path, FileLook* look);
HostStatus look_of_open_file(int fd, FileLook* look);

// Puts `content` in place of `path` (or creates it) atomically and durably:
// a temporary file in the same directory gets the content, the mode and the
// attributes and a hidden name, is flushed, and is renamed over `path`; then
// the directory is flushed. On failure the temporary file is removed and
// `path` is unchanged.
HostStatus replace_file(const std::string& path, std::string_view content, const FileLook& look);
// The same for a file resolved in a tool's place (common/tool_place.h); an
// existing entry keeps its name, and a symbolic link is replaced by the file.
HostStatus replace_resolved(const qrb::ResolvedPath& target, std::string_view content,
                            const FileLook& look);

// replace_resolved in steps, for content made a stretch at a time: each
// stretch goes into the temporary file as it comes, its writeback started
// at once so that the disk works while the next is made, and only commit
// puts the file in place. Destroyed uncommitted, it leaves `target` as it
// was.
class StreamedReplacement {
 public:
  StreamedReplacement();
  ~StreamedReplacement();
  StreamedReplacement(const StreamedReplacement&) = delete;
  StreamedReplacement& operator=(const StreamedReplacement&) = delete;
  HostStatus begin(const qrb::ResolvedPath& target, const FileLook& look);
  HostStatus write(std::string_view stretch);
  HostStatus commit();

 private:
  std::unique_ptr<qrb::PendingFile> pending_;
  std::uint64_t written_ = 0;
};

// Name matching as on the QRB system: only A-Z and a-z are folded, and an
// exact spelling wins over a folded one. Both '/' and '\' separate.
//
// The entry of `dir` named `name`, or "" when there is none.
std::string find_entry_folded(const std::string& dir, std::string_view name);
// `path` with each existing component replaced by its stored spelling; the
// components from the first missing one on keep the spelling given.
std::string resolve_folded_path(std::string_view path);
// Relative paths of the regular files named `name` below `dir`, in its
// subdirectories at any depth (symbolic links are not followed). Stops after
// `limit` matches.
std::vector<std::string> find_below(const std::string& dir, std::string_view name,
                                    std::size_t limit);

}  // namespace qrb::tools
