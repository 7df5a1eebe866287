#pragma once

#include <string>

#include "host/host_status.h"
#include "host/real_platform_internal.h"

// A new content for a file that takes the file's place only when committed.
// It is written to a temporary file in the target's directory: an unnamed
// one (O_TMPFILE) where the file system has them, else a hidden name of the
// one form of host/temp_name.h. Committing gives an unnamed file its hidden
// name, flushes the file (content and link count together), renames it
// over the target and flushes the directory, so a crash or a power loss at
// any moment leaves the old file or the new one. Destroyed without
// a commit, it leaves the target exactly as it was and no temporary file.
// Creating one removes the temporary files that crashed writers, here or in
// the companion tools, left in the directory: names of that form that no
// process holds a write lock on.
namespace qrb {

struct ResolvedPath;

class PendingFile {
 public:
  PendingFile() = default;
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Starts the new content of `target`, whose parent directory exists. An
  // existing target keeps its entry name and lends its mode bits. With
  // `unnamed` false the temporary file has a hidden name from the start.
  // Its failures, and those of commit(), give the host's words alone.
  HostStatus create(const ResolvedPath& target, bool unnamed);
  int fd() const { return fd_.get(); }
  bool committed() const { return committed_; }
  HostStatus commit();

 private:
  HostStatus create_named();
  HostStatus name_anonymous();

  UniqueFd dir_;
  UniqueFd fd_;
  std::string target_;
  std::string temp_name_;  // empty while the file has no name
  bool committed_ = false;
};

// A new directory survives a power loss, with what is put in it later, only
// once it and then its parent, which holds its name, are on disk: call this
// right after making `name` in `parent` (any descriptor of the directory,
// O_PATH too), before anything goes into it. The reason of a failed flush
// is the host's words alone.
HostStatus flush_new_directory(int parent, const std::string& name);
// Flushes the names in the directory `dir` (any descriptor of it).
HostStatus flush_directory(int dir);

}  // namespace qrb
