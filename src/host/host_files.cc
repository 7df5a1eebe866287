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
#include "host/qrb_path.h"
#include "host/real_platform_replace.h"

namespace qrb::tools {

std::string error_text(int err) {
  if (err == ENOSPC || err == EDQUOT) return "disk full";
  return std::strerror(err);
}

bool read_at(int fd, void* buffer, std::size_t n, std::uint64_t offset, std::string* error) {
  auto* out = static_cast<char*>(buffer);
  while (n > 0) {
    ssize_t got = pread(fd, out, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return *error = "cannot read: " + error_text(errno), false;
    if (got == 0) return *error = "it ended early (changed while being read?)", false;
    out += got;
    n -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

bool read_open_file(int fd, std::size_t max_bytes, std::string* content, std::string* error) {
  struct stat st;
  if (fstat(fd, &st) != 0) return *error = "cannot read: " + error_text(errno), false;
  if (!S_ISREG(st.st_mode)) return *error = "not a regular file", false;
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
    return *error = "too large (more than " + std::to_string(max_bytes) + " bytes)", false;
  content->resize(static_cast<std::size_t>(st.st_size));
  if (!read_at(fd, content->data(), content->size(), 0, error)) return false;
  char probe;
  if (pread(fd, &probe, 1, st.st_size) > 0) return *error = "it grew while being read", false;
  return true;
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) munmap(data_, size_);
}

bool MappedFile::map(int fd, std::size_t max_bytes, std::string* error) {
  struct stat st;
  if (fstat(fd, &st) != 0) return *error = "cannot read: " + error_text(errno), false;
  if (!S_ISREG(st.st_mode)) return *error = "not a regular file", false;
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
    return *error = "too large (more than " + std::to_string(max_bytes) + " bytes)", false;
  if (data_ != nullptr) munmap(data_, size_);
  data_ = nullptr;
  size_ = static_cast<std::size_t>(st.st_size);
  if (size_ == 0) return true;
  // Populated at once: one call maps the cached pages instead of a fault
  // for each.
  void* at = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (at == MAP_FAILED) return size_ = 0, *error = "cannot read: " + error_text(errno), false;
  data_ = at;
  return true;
}

bool read_file(const std::string& path, std::size_t max_bytes, std::string* content,
               std::string* error) {
  qrb::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return *error = "cannot open: " + error_text(errno), false;
  return read_open_file(fd.get(), max_bytes, content, error);
}

bool open_regular(const std::string& path, qrb::UniqueFd* fd, std::uint64_t* size,
                  std::string* error) {
  fd->reset(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!fd->valid() || fstat(fd->get(), &st) != 0) return *error = "cannot open: " + error_text(errno), false;
  if (!S_ISREG(st.st_mode)) return *error = "not a regular file", false;
  *size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool regular_file_size(const std::string& path, std::uint64_t* size) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int make_directory(const std::string& path) {
  std::string dir = path;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  qrb::UniqueFd parent(open(directory_of(dir).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (mkdir(dir.c_str(), 0755) != 0) {
    if (errno != EEXIST) return errno;
    if (parent.valid()) qrb::flush_directory(parent.get());
    return 0;
  }
  // What goes into it next is on disk only once its name is.
  return parent.valid() ? qrb::flush_new_directory(parent.get(), name_of(dir)) : 0;
}

int remove_file(const std::string& path) {
  if (unlink(path.c_str()) != 0) return errno != ENOENT ? errno : 0;
  // Gone whatever the flush says; flushed, it stays gone through a power loss.
  qrb::UniqueFd parent(open(directory_of(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (parent.valid()) qrb::flush_directory(parent.get());
  return 0;
}

std::string own_program_directory() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  path[n] = '\0';
  return directory_of(path);
}

bool error_output_is_terminal() { return isatty(STDERR_FILENO) != 0; }

bool look_of_open_file(int fd, FileLook* look, std::string* error) {
  struct stat st;
  if (fstat(fd, &st) != 0) return *error = "cannot read: " + error_text(errno), false;
  look->mode = st.st_mode & 07777;
  return read_user_xattrs(fd, &look->xattrs, error);
}

bool look_of(const std::string& path, FileLook* look, std::string* error) {
  qrb::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return *error = "cannot open: " + error_text(errno), false;
  return look_of_open_file(fd.get(), look, error);
}

namespace {

bool write_all(int fd, std::string_view content, std::string* error) {
  while (!content.empty()) {
    ssize_t put = write(fd, content.data(), content.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return *error = "cannot write: " + error_text(errno), false;
    content.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

bool fill_temporary(int fd, std::string_view content, const FileLook& look, std::string* error) {
  if (fchmod(fd, look.mode) != 0) return *error = "cannot set mode: " + error_text(errno), false;
  if (!set_user_xattrs(fd, look.xattrs, error)) return false;
  return write_all(fd, content, error);
}

}  // namespace

bool replace_resolved(const qrb::ResolvedPath& target, std::string_view content, const FileLook& look,
                      std::string* error) {
  // The installer's own replacement: an unnamed temporary file where the
  // file system has them, so that a tool killed before the rename leaves
  // nothing, in the one temporary-name form otherwise; it also removes what
  // killed writers left in the directory.
  qrb::PendingFile pending;
  if (pending.create(target, true) != 0)
    return *error = "cannot create a file beside it: " + error_text(errno), false;
  if (!fill_temporary(pending.fd(), content, look, error)) return false;
  // The commit names the file, then flushes it once with its name.
  if (pending.commit() != 0) return *error = "cannot put the new content in place: " + error_text(errno), false;
  return true;
}

StreamedReplacement::StreamedReplacement() = default;
StreamedReplacement::~StreamedReplacement() = default;

bool StreamedReplacement::begin(const qrb::ResolvedPath& target, const FileLook& look, std::string* error) {
  pending_ = std::make_unique<qrb::PendingFile>();
  written_ = 0;
  if (pending_->create(target, true) != 0) {
    *error = "cannot create a file beside it: " + error_text(errno);
    pending_.reset();
    return false;
  }
  if (!fill_temporary(pending_->fd(), {}, look, error)) return pending_.reset(), false;
  return true;
}

bool StreamedReplacement::write(std::string_view stretch, std::string* error) {
  if (pending_ == nullptr) return *error = "cannot write: no file begun", false;
  if (!write_all(pending_->fd(), stretch, error)) return false;
  // Only a hint; the commit's fsync is what makes the content durable.
  sync_file_range(pending_->fd(), static_cast<off_t>(written_), static_cast<off_t>(stretch.size()),
                  SYNC_FILE_RANGE_WRITE);
  written_ += stretch.size();
  return true;
}

bool StreamedReplacement::commit(std::string* error) {
  if (pending_ == nullptr) return *error = "cannot put the new content in place: no file begun", false;
  if (pending_->commit() != 0) return *error = "cannot put the new content in place: " + error_text(errno), false;
  return true;
}

bool replace_file(const std::string& path, std::string_view content, const FileLook& look,
                  std::string* error) {
  qrb::ResolvedPath target;
  target.root.reset(open(directory_of(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!target.root.valid()) return *error = "cannot open its directory: " + error_text(errno), false;
  target.names = {name_of(path)};
  struct stat st;
  target.exists = fstatat(target.root.get(), target.leaf().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  return replace_resolved(target, content, look, error);
}

namespace {

// The entries of a directory in byte order, for a walk whose findings do not
// depend on the listing order.
std::vector<std::string> entries_of(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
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

std::string find_entry_folded(const std::string& dir, std::string_view name) {
  qrb::UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string found;
  int err = 0;
  if (!fd.valid() || !qrb::find_entry(fd.get(), std::string(name), &found, &err)) return "";
  return found;
}

std::string resolve_folded_path(std::string_view path) {
  std::string out;
  std::size_t at = 0;
  if (!path.empty() && is_separator(path[0])) {
    out = "/";
    at = 1;
  }
  bool missing = false;
  while (at <= path.size()) {
    std::size_t end = at;
    while (end < path.size() && !is_separator(path[end])) ++end;
    std::string part(path.substr(at, end - at));
    if (!part.empty()) {
      std::string base = out.empty() ? "." : out;
      std::string found = (missing || part == "." || part == "..") ? "" : find_entry_folded(base, part);
      if (found.empty()) found = part, missing = part != "." && part != "..";
      if (!out.empty() && out.back() != '/') out += '/';
      out += found;
    }
    at = end + 1;
  }
  return out.empty() ? "." : out;
}

namespace {

void search_below(const std::string& root, const std::string& rel, std::string_view name,
                  std::size_t limit, std::vector<std::string>* found) {
  std::string dir = rel.empty() ? root : root + "/" + rel;
  for (const std::string& entry : entries_of(dir)) {
    if (found->size() >= limit) return;
    std::string entry_rel = rel.empty() ? entry : rel + "/" + entry;
    struct stat st;
    if (lstat((root + "/" + entry_rel).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      search_below(root, entry_rel, name, limit, found);
    } else if (S_ISREG(st.st_mode) && !rel.empty() && equal_folded(entry, name)) {
      found->push_back(entry_rel);
    }
  }
}

}  // namespace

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
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace qrb
