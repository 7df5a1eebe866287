/*
 * Reads, maps, measures, creates, removes, finds and replaces files on the host, with most
 * failures turned into a HostStatus through the errno and the kind of step that failed. Reads
 * check through the open descriptor that the file is regular and within the limit before taking
 * any bytes. Replacement runs in one line: replace_file opens the directory, replace_resolved
 * drives a StreamedReplacement, and that must see begin, then write, then commit, with the pending
 * file as the state they share. The folded lookups work one directory entry at a time, and the
 * search below a directory recurses over sorted listings.
 */
#include "host/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstring>

#include "codec/letter_case.h"
#include "codec/result_codes.h"
#include "host/qrb_path.h"
#include "host/real_platform_replace.h"

namespace qrb::tools {

HostStatus open_failed(const std::string& path, int err) {
  // ENOENT alone does not say which part is missing. For "a/b/x" with "a/b" absent this picks
  // walk; with "a/b" present and only "x" absent it picks file. The error comes in as an argument
  // because the stat made here may overwrite errno.
  bool on_the_way = err == ENOENT && !is_directory(directory_of(path));
  return HostStatus::from_errno(err, on_the_way ? HostOp::walk : HostOp::file, "cannot open");
}

// Loops because pread may return fewer bytes than asked. It leaves the descriptor's own position
// alone, and n of 0 succeeds without a call.
HostStatus read_at(int fd, void* buffer, std::size_t n, std::uint64_t offset) {
  auto* out = static_cast<char*>(buffer);
  while (n > 0) {
    ssize_t got = pread(fd, out, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return HostStatus::from_errno(errno, HostOp::read, "cannot read");
    if (got == 0) return HostStatus::failure(rc_read_fault, "it ended early (changed while being read?)");
    out += got;
    n -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return HostStatus();
}

HostStatus read_open_file(int fd, std::size_t max_bytes, std::string* content) {
  struct stat st;
  if (fstat(fd, &st) != 0) return HostStatus::from_errno(errno, HostOp::read, "cannot read");
  if (!S_ISREG(st.st_mode)) return HostStatus::failure(rc_access_denied, "not a regular file");
  // The file is read whole into memory: the limit keeps a tool from
  // taking a device-sized file for a module.
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
    return HostStatus::failure(rc_not_enough_memory,
                               "too large (more than " + std::to_string(max_bytes) + " bytes)");
  content->resize(static_cast<std::size_t>(st.st_size));
  if (HostStatus read = read_at(fd, content->data(), content->size(), 0); !read.ok()) return read;
  // The size came from fstat, before the read. A file that shrank since then fails in read_at; one
  // that grew shows up as a byte readable just past the old end.
  char probe;
  if (pread(fd, &probe, 1, st.st_size) > 0) return HostStatus::failure(rc_read_fault, "it grew while being read");
  return HostStatus();
}

MappedFile::~MappedFile() {
  // An empty file was never mapped and has a null data_, so there is nothing to unmap.
  if (data_ != nullptr) munmap(data_, size_);
}

HostStatus MappedFile::map(int fd, std::size_t max_bytes) {
  struct stat st;
  if (fstat(fd, &st) != 0) return HostStatus::from_errno(errno, HostOp::read, "cannot read");
  if (!S_ISREG(st.st_mode)) return HostStatus::failure(rc_access_denied, "not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
    return HostStatus::failure(rc_not_enough_memory, "too large (more than " + std::to_string(max_bytes) + " bytes)");
  // The earlier mapping goes only after the new file has passed its checks, so a refused file
  // leaves the old bytes in view. The fields are cleared before mmap so that a failure there
  // leaves an empty object, not a pointer to unmapped pages.
  if (data_ != nullptr) munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
  // mmap refuses a length of zero, so an empty file counts as success with an empty view.
  if (st.st_size == 0) return HostStatus();
  // Populated at once: one call maps the cached pages instead of a fault
  // for each.
  void* at = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (at == MAP_FAILED) return HostStatus::from_errno(errno, HostOp::read, "cannot read");
  // The mapping does not depend on the descriptor, which the caller may close from here on.
  data_ = at;
  size_ = static_cast<std::size_t>(st.st_size);
  return HostStatus();
}

HostStatus read_file(const std::string& path, std::size_t max_bytes, std::string* content) {
  qrb::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return open_failed(path, errno);
  return read_open_file(fd.get(), max_bytes, content);
}

// On success the caller owns the open descriptor in *fd. *size is set only on success, while a
// file refused as not regular is still open in *fd.
HostStatus open_regular(const std::string& path, qrb::UniqueFd* fd, std::uint64_t* size) {
  fd->reset(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!fd->valid() || fstat(fd->get(), &st) != 0) return open_failed(path, errno);
  if (!S_ISREG(st.st_mode)) return HostStatus::failure(rc_access_denied, "not a regular file");
  *size = static_cast<std::uint64_t>(st.st_size);
  return HostStatus();
}

bool regular_file_size(const std::string& path, std::uint64_t* size) {
  struct stat st;
  // stat follows symbolic links, so a link to a regular file gives the size of its target.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

HostStatus make_directory(const std::string& path) {
  // With a trailing slash the last name would be empty: "a/b/" is cut to "a/b", so that the parent
  // is "a" and the name "b". A lone "/" stays.
  std::string dir = path;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // Opened before mkdir so that errno after mkdir is still mkdir's own. A parent that cannot be
  // opened is not reported here; it only means that no flush follows.
  qrb::UniqueFd parent(open(directory_of(dir).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (mkdir(dir.c_str(), 0755) != 0) {
    // Only the name can be missing on the way: the entry is the one made.
    if (errno != EEXIST) return HostStatus::from_errno(errno, HostOp::walk);
    // A file of that name is in the way, not a directory to write into.
    if (!is_directory(dir)) return HostStatus::from_errno(EEXIST, HostOp::file);
    // Whoever made the directory may not have flushed its name yet, so the parent is flushed here
    // too, but the outcome does not change the success.
    if (parent.valid()) (void)qrb::flush_directory(parent.get());
    return HostStatus();
  }
  // What goes into it next is on disk only once its name is.
  return parent.valid() ? qrb::flush_new_directory(parent.get(), name_of(dir)) : HostStatus();
}

HostStatus remove_file(const std::string& path) {
  if (unlink(path.c_str()) != 0)
    return errno != ENOENT ? HostStatus::from_errno(errno, HostOp::file) : HostStatus();
  // Gone whatever the flush says; flushed, it stays gone through a power loss.
  qrb::UniqueFd parent(open(directory_of(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (parent.valid()) (void)qrb::flush_directory(parent.get());
  return HostStatus();
}

std::string own_program_directory() {
  char path[PATH_MAX];
  // readlink adds no terminating zero, so one byte of the array is held back for it.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  path[n] = '\0';
  return directory_of(path);
}

bool error_output_is_terminal() { return isatty(STDERR_FILENO) != 0; }

HostStatus look_of_open_file(int fd, FileLook* look) {
  struct stat st;
  if (fstat(fd, &st) != 0) return HostStatus::from_errno(errno, HostOp::read, "cannot read");
  // Drops the file type and keeps the permission bits with set-user-ID, set-group-ID and sticky.
  look->mode = st.st_mode & 07777;
  return read_user_xattrs(fd, &look->xattrs);
}

HostStatus look_of(const std::string& path, FileLook* look) {
  qrb::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return open_failed(path, errno);
  return look_of_open_file(fd.get(), look);
}

namespace {

// A short write drops what went out from the front of the view and goes on with the rest. Empty
// content makes no call at all, which lets begin use fill_temporary for the look alone.
HostStatus write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t put = write(fd, content.data(), content.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return HostStatus::from_errno(errno, HostOp::write, "cannot write");
    content.remove_prefix(static_cast<std::size_t>(put));
  }
  return HostStatus();
}

// Mode and attributes come before the content, so a failure to set either one stops before any
// byte is written.
HostStatus fill_temporary(int fd, std::string_view content, const FileLook& look) {
  if (fchmod(fd, look.mode) != 0) return HostStatus::from_errno(errno, HostOp::other, "cannot set mode");
  if (HostStatus set = set_user_xattrs(fd, look.xattrs); !set.ok()) return set;
  return write_all(fd, content);
}

// A step of the replacement that failed, with what it was doing before the
// host's words.
HostStatus step_failed(const HostStatus& status, std::string_view doing) {
  return HostStatus::failure(status.rc(), std::string(doing) + ": " + status.reason());
}

}  // namespace

// Defined here and not in the header, where PendingFile is only declared: unique_ptr needs the
// complete type to destroy it.
StreamedReplacement::StreamedReplacement() = default;
StreamedReplacement::~StreamedReplacement() = default;

// Starting again drops an earlier pending file and counts from zero. Each failure resets pending_,
// so that a later write or commit reports an invalid handle instead of working on a half-prepared
// file.
HostStatus StreamedReplacement::begin(const qrb::ResolvedPath& target, const FileLook& look) {
  pending_ = std::make_unique<qrb::PendingFile>();
  written_ = 0;
  if (HostStatus created = pending_->create(target, true); !created.ok()) {
    pending_.reset();
    return step_failed(created, "cannot create a file beside it");
  }
  if (HostStatus filled = fill_temporary(pending_->fd(), {}, look); !filled.ok()) {
    pending_.reset();
    return filled;
  }
  return HostStatus();
}

HostStatus StreamedReplacement::write(std::string_view stretch) {
  if (pending_ == nullptr) return HostStatus::failure(rc_invalid_handle, "cannot write: no file begun");
  if (HostStatus put = write_all(pending_->fd(), stretch); !put.ok()) return put;
  // Only a hint; the commit's fsync is what makes the content durable.
  sync_file_range(pending_->fd(), static_cast<off_t>(written_), static_cast<off_t>(stretch.size()),
                  SYNC_FILE_RANGE_WRITE);
  // Keeps the offset at which the next stretch lands. After stretches of 100 and 50 bytes,
  // writeback was started for 100 bytes at 0 and 50 bytes at 100, and written_ is 150.
  written_ += stretch.size();
  return HostStatus();
}

HostStatus StreamedReplacement::commit() {
  if (pending_ == nullptr) return HostStatus::failure(rc_invalid_handle, "cannot put the new content in place: no file begun");
  if (HostStatus committed = pending_->commit(); !committed.ok())
    return step_failed(committed, "cannot put the new content in place");
  return HostStatus();
}

// The installer's own replacement: an unnamed temporary file where the
// file system has them, so that a tool killed before the rename leaves
// nothing, in the one temporary-name form otherwise (begin also removes
// what killed writers left in the directory); the commit names the file,
// then flushes it once with its name.
HostStatus replace_resolved(const qrb::ResolvedPath& target, std::string_view content,
                            const FileLook& look) {
  // Each early return below destroys this object uncommitted, which is what leaves the target
  // untouched.
  StreamedReplacement replacement;
  if (HostStatus begun = replacement.begin(target, look); !begun.ok()) return begun;
  if (HostStatus put = replacement.write(content); !put.ok()) return put;
  return replacement.commit();
}

HostStatus replace_file(const std::string& path, std::string_view content, const FileLook& look) {
  qrb::ResolvedPath target;
  // Builds by hand what a path resolution would give: the open directory as root and a single name
  // below it, so the later steps do not walk the path again.
  target.root.reset(open(directory_of(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!target.root.valid()) return HostStatus::from_errno(errno, HostOp::walk, "cannot open its directory");
  target.names = {name_of(path)};
  struct stat st;
  // Without following links, a symbolic link counts as an existing entry even when its target is
  // gone.
  target.exists = fstatat(target.root.get(), target.leaf().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  return replace_resolved(target, content, look);
}

namespace {

// The entries of a directory in byte order, for a walk whose findings do not
// depend on the listing order.
std::vector<std::string> entries_of(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  // A directory that cannot be opened looks like an empty one, so a search passes over it without
  // failing.
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

// A directory that cannot be opened and a name that is not in it both give "".
std::string find_entry_folded(const std::string& dir, std::string_view name) {
  qrb::UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string found;
  int err = 0;
  if (!fd.valid() || !qrb::find_entry(fd.get(), std::string(name), &found, &err)) return "";
  return found;
}

// Takes one component at a time and looks it up in the part resolved so far. With "lib" and
// "X.DLL" stored, "/LIB\x.dll" becomes "/lib/X.DLL"; without "X.DLL" it becomes "/lib/x.dll".
// Doubled and trailing separators vanish, since empty parts are skipped.
std::string resolve_folded_path(std::string_view path) {
  std::string out;
  std::size_t at = 0;
  if (!path.empty() && is_separator(path[0])) {
    out = "/";
    at = 1;
  }
  bool missing = false;
  // The bound includes path.size(), where substr still gives an empty part. For "a/b", at goes 0,
  // 2, 4 and the loop ends.
  while (at <= path.size()) {
    std::size_t end = at;
    while (end < path.size() && !is_separator(path[end])) ++end;
    std::string part(path.substr(at, end - at));
    if (!part.empty()) {
      std::string base = out.empty() ? "." : out;
      // Nothing can be stored below a missing component, so further lookups are skipped. "." and
      // ".." are copied as they are, and after one of them the lookups resume.
      std::string found = (missing || part == "." || part == "..") ? "" : find_entry_folded(base, part);
      if (found.empty()) found = part, missing = part != "." && part != "..";
      // The check keeps a path that starts at the root from becoming "//lib".
      if (!out.empty() && out.back() != '/') out += '/';
      out += found;
    }
    at = end + 1;
  }
  return out.empty() ? "." : out;
}

namespace {

// rel is the path from root down to the directory being listed, empty at the top. Matches are
// gathered depth first, in the byte order of each listing.
void search_below(const std::string& root, const std::string& rel, std::string_view name,
                  std::size_t limit, std::vector<std::string>* found) {
  std::string dir = rel.empty() ? root : root + "/" + rel;
  for (const std::string& entry : entries_of(dir)) {
    // All levels share the one vector, so once a subdirectory fills it, each outer level stops at
    // its next entry. A limit of 0 finds nothing.
    if (found->size() >= limit) return;
    std::string entry_rel = rel.empty() ? entry : rel + "/" + entry;
    struct stat st;
    // lstat reports a link as a link, neither directory nor regular file, so links are not matched
    // and a link cycle cannot trap the recursion.
    if (lstat((root + "/" + entry_rel).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      search_below(root, entry_rel, name, limit, found);
    } else if (S_ISREG(st.st_mode) && !rel.empty() && equal_folded(entry, name)) {
      found->push_back(entry_rel);
    }
  }
}

}  // namespace

// Files directly in `dir` do not count: for "x.dll", "sub/X.DLL" is returned but an "X.DLL" at the
// top is not.
std::vector<std::string> find_below(const std::string& dir, std::string_view name,
                                    std::size_t limit) {
  std::vector<std::string> found;
  search_below(dir, "", name, limit, &found);
  return found;
}

}  // namespace qrb::tools

namespace qrb {

std::string directory_of(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // The slash of "/x" is itself the directory; cutting before it would leave an empty string.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A path that ends in a slash has an empty last name, so callers strip it first where that
// matters, as make_directory does.
std::string name_of(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace qrb
