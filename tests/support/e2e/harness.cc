/*
 * Builds a private directory tree that stands for the drives of a QRB system and starts programs
 * against it. A map from letter to host directory and options describes the drives, and the file
 * helpers go through host_path(), which looks the letter up there. prepare_run() writes the map
 * out as the drive table and child_environment() points QRB_DRIVES at it, so a changed drive takes
 * effect when the table is next written. Snapshots walk the same directories and record content
 * and attributes for comparison.
 */
#include "e2e/harness.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace qrb_e2e {

namespace fs = std::filesystem;

namespace {

// Turns "\QRB\DLL" into "QRB/DLL" and "\" into "", which host_path() takes as the drive's own
// directory. Letter case is kept.
std::string normalise_rel(std::string_view rel) {
  std::string out(rel);
  for (char& c : out)
    if (c == '\\') c = '/';
  while (!out.empty() && out.front() == '/') out.erase(out.begin());
  return out;
}

// A directory that does not exist adds nothing, which is how a drive without a medium shows. `dir`
// must have no trailing slash, since one character after it is cut from each path.
void snapshot_into(const std::string& dir, const std::string& prefix, TreeSnapshot* out) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    std::string rel = prefix + it->path().string().substr(dir.size() + 1);
    FileState state;
    // Tested first because is_directory() follows links. The "@" before the target marks a link,
    // and occupied_bytes() and list_tree() look for it.
    if (it->is_symlink(ec)) {
      state.content = "@" + fs::read_symlink(it->path(), ec).string();
    } else if (it->is_directory(ec)) {
      state.is_dir = true;
      rel += "/";
    } else {
      state.content = read_host_file(it->path().string());
    }
    state.xattrs = qrb::support::xattrs_of(it->path().string());
    (*out)[rel] = state;
  }
}

std::string quote_table_path(const std::string& path) {
  return path.find(' ') == std::string::npos ? path : "\"" + path + "\"";
}

}  // namespace

// tree_ has to be declared before root_ in the class, because members are initialised in that
// order. Without the check, an empty root would mean "/cwd" on the host.
Sandbox::Sandbox() : tree_("qrb-e2e"), root_(tree_.root()) {
  if (!root_.empty()) fs::create_directories(root_ + "/cwd");
}

Sandbox::~Sandbox() = default;

std::string Sandbox::add_drive(char letter, const std::string& options) {
  std::string dir = root_ + "/" + letter;
  if (host_exists(dir)) remove_host_tree(dir);
  fs::create_directories(dir);
  map_drive(letter, dir, options);
  return dir;
}

void Sandbox::map_drive(char letter, const std::string& host_dir, const std::string& options) {
  drives_[letter] = Drive{host_dir, options};
}

void Sandbox::set_drive_options(char letter, const std::string& options) {
  EXPECT_TRUE(drives_.count(letter)) << "drive " << letter << " is not mapped";
  drives_[letter].options = options;
}

void Sandbox::remove_drive(char letter) { drives_.erase(letter); }

// Files count in whole 512-byte units: 0 bytes take 0, 1 takes 512 and 513 take 1024. Directories
// and links take none.
std::uint64_t Sandbox::occupied_bytes(char letter) const {
  std::uint64_t total = 0;
  for (const auto& [rel, state] : snapshot(letter)) {
    if (state.is_dir || state.content.rfind('@', 0) == 0) continue;
    total += (state.content.size() + 511) / 512 * 512;
  }
  return total;
}

// With one file of 600 bytes (1024 occupied) and 2000 free bytes asked for, the capacity becomes
// 3024. It is worked out once, so call this after the drive's files are in place; the drive's
// other options are replaced.
void Sandbox::set_fixed_free_space(char letter, std::uint64_t free_bytes) {
  set_drive_options(letter,
                    "fixed capacity=" + std::to_string(occupied_bytes(letter) + free_bytes));
}

std::string Sandbox::add_medium(const std::string& name) {
  std::string dir = root_ + "/media/" + name;
  fs::create_directories(dir);
  return dir;
}

// The drive maps to a link, and insert() changes the link rather than the map, so a program
// already started with the table sees the new medium.
void Sandbox::make_swappable(char letter, const std::string& medium) {
  std::string slot = root_ + "/" + letter + ".slot";
  std::string options = drives_.count(letter) ? drives_[letter].options : "removable";
  map_drive(letter, slot, options);
  insert(letter, medium);
}

void Sandbox::insert(char letter, const std::string& medium) {
  std::string slot = root_ + "/" + letter + ".slot";
  // Nothing here creates media/.none, so for an empty name the link dangles and the drive looks
  // empty.
  std::string target = medium.empty() ? root_ + "/media/.none" : root_ + "/media/" + medium;
  std::string temp = slot + ".new";
  // The new link is made beside the slot and renamed over it, so a running program finds the old
  // medium or the new one, not a missing link. A leftover .new must go first, as symlink() fails
  // on an existing name.
  unlink(temp.c_str());
  if (symlink(target.c_str(), temp.c_str()) != 0 || rename(temp.c_str(), slot.c_str()) != 0)
    ADD_FAILURE() << "cannot point " << slot << " at " << target << ": " << std::strerror(errno);
}

void Sandbox::eject(char letter) { insert(letter, ""); }

std::string Sandbox::host_path(char letter, std::string_view rel) const {
  auto it = drives_.find(letter);
  if (it == drives_.end()) {
    // The test is marked failed but goes on, with a path that still lies inside the sandbox.
    ADD_FAILURE() << "drive " << letter << " is not mapped";
    return root_ + "/unmapped/" + normalise_rel(rel);
  }
  std::string r = normalise_rel(rel);
  return r.empty() ? it->second.host_dir : it->second.host_dir + "/" + r;
}

void Sandbox::put_file(char letter, std::string_view rel, std::string_view bytes,
                       const Xattrs& xattrs) {
  std::string path = host_path(letter, rel);
  write_host_file(path, bytes);
  for (const auto& [name, value] : xattrs) set_xattr(path, name, value);
}

void Sandbox::make_dir(char letter, std::string_view rel) {
  fs::create_directories(host_path(letter, rel));
}

void Sandbox::link(char letter, std::string_view rel, const std::string& target) {
  std::string path = host_path(letter, rel);
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  if (symlink(target.c_str(), path.c_str()) != 0)
    ADD_FAILURE() << "cannot link " << path << " to " << target << ": " << std::strerror(errno);
}

bool Sandbox::exists(char letter, std::string_view rel) const {
  return host_exists(host_path(letter, rel));
}

std::string Sandbox::read_file(char letter, std::string_view rel) const {
  std::string path = host_path(letter, rel);
  EXPECT_TRUE(host_exists(path)) << letter << ":" << rel << " does not exist";
  return read_host_file(path);
}

Xattrs Sandbox::read_xattrs(char letter, std::string_view rel) const {
  return qrb::support::xattrs_of(host_path(letter, rel), true);
}

std::string Sandbox::volume_label(char letter) const {
  return qrb::support::volume_label(host_path(letter));
}

void Sandbox::set_immutable(char letter, std::string_view rel, bool on) {
  std::string path = host_path(letter, rel);
  int err = qrb::support::set_immutable_flag(path, on);
  if (err != 0)
    ADD_FAILURE() << "cannot change the immutable flag of " << path << ": "
                  << std::strerror(err);
}

std::vector<std::string> Sandbox::list_tree(char letter) const {
  std::vector<std::string> out;
  for (const auto& [rel, state] : snapshot(letter))
    out.push_back(state.content.rfind('@', 0) == 0 && !state.is_dir ? rel + "@" : rel);
  return out;
}

TreeSnapshot Sandbox::snapshot(char letter) const {
  TreeSnapshot out;
  snapshot_into(host_path(letter), "", &out);
  return out;
}

// Keys carry the drive, as in "C:QRB/DLL/X.DLL"; the entry "C:" alone holds the attributes of the
// drive's root, which snapshot() leaves out.
TreeSnapshot Sandbox::snapshot_all() const {
  TreeSnapshot out;
  for (const auto& [letter, drive] : drives_) {
    std::string prefix = std::string(1, letter) + ":";
    out[prefix] = FileState{true, "", qrb::support::xattrs_of(drive.host_dir, true)};
    snapshot_into(drive.host_dir, prefix, &out);
  }
  return out;
}

std::string Sandbox::drive_table() const {
  if (table_text_set_) return table_text_;
  std::string text = "# drive  host directory  options\n";
  for (const auto& [letter, drive] : drives_)
    text += std::string(1, letter) + ":  " + quote_table_path(drive.host_dir) + "  " +
            drive.options + "\n";
  return text;
}

// The flag, not the text, marks the table as set, so an empty table can be given too.
void Sandbox::set_drive_table_text(const std::string& text) {
  table_text_ = text;
  table_text_set_ = true;
}

// Once this is set, prepare_run() writes no table, and an empty value is passed on as an empty
// variable.
void Sandbox::set_drives_env(const std::string& value) {
  drives_env_ = value;
  drives_env_set_ = true;
}

void Sandbox::set_env(const std::string& name, const std::string& value) { env_[name] = value; }

std::vector<std::string> Sandbox::child_environment() const {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::size_t eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  vars["QRB_DRIVES"] = drives_env_set_ ? drives_env_ : table_path();
  // Applied last, so set_env() wins over inherited values and over QRB_DRIVES. An empty value
  // removes the variable, which FaultStage::clear_fault_env() relies on.
  for (const auto& [name, value] : env_) {
    if (value.empty())
      vars.erase(name);
    else
      vars[name] = value;
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

void Sandbox::prepare_run() {
  if (!drives_env_set_) write_host_file(table_path(), drive_table());
}

RunResult Sandbox::run(const std::vector<std::string>& args, std::string_view stdin_text,
                       std::chrono::seconds timeout) {
  return run_program("qrbfix", args, stdin_text, timeout);
}

std::unique_ptr<PtySession> Sandbox::start_pty(const std::vector<std::string>& args,
                                               const std::string& program) {
  prepare_run();
  return std::make_unique<PtySession>(std::string(QRB_BIN_DIR) + "/" + program, args,
                                      child_environment(), root_ + "/cwd");
}

}  // namespace qrb_e2e
