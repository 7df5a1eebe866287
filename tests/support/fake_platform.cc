/*
 * Answers the platform's calls from drives, files and a console held in memory. Calls that take a
 * QRB path first resolve it to a Place, whose key in stored spelling finds the file in the medium
 * and, with the drive number before it, the injected results, held files and locks. A file opened
 * for replacement gathers its bytes in the handle and reaches the medium only through commit_file.
 * Locks and writing handles point back to the platform, so it must outlive them. Console reads
 * share one position in the input and a flag that tells whether the last read finished a line.
 */
#include "fake_platform.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "child_process.h"
#include "codec/letter_case.h"
#include "codec/result_codes.h"

namespace qrb::support {
namespace {

// The count lets a caller leave off trailing names: QRB and DLL with count 1 give "QRB", and count
// 0 gives "", the root's key.
std::string join(const std::vector<std::string>& names, std::size_t count) {
  std::string key;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) key += '/';
    key += names[i];
  }
  return key;
}

// "QRB/DLL/A.DLL" gives "QRB/DLL"; a name without a slash lies in the root and gives "".
std::string parent_of(const std::string& key) {
  std::size_t slash = key.rfind('/');
  return slash == std::string::npos ? std::string() : key.substr(0, slash);
}

std::string leaf_of(const std::string& key) {
  std::size_t slash = key.rfind('/');
  return slash == std::string::npos ? key : key.substr(slash + 1);
}

// The entry of directory `dir` named `name`: the exact spelling, else the
// first folded match in byte order. Empty when there is none.
std::string find_child(const FakeMedium& medium, const std::string& dir, const std::string& name,
                       bool* is_dir) {
  // Both maps are tried for the exact spelling before any folding, so a file and another entry
  // that differ only in case can each be reached by their own names.
  std::string exact = dir.empty() ? name : dir + "/" + name;
  if (medium.files.count(exact)) return *is_dir = false, name;
  if (medium.dirs.count(exact)) return *is_dir = true, name;
  std::string best;
  auto consider = [&](const std::string& key, bool dir_entry) {
    // Only direct children count. The root's own key must be skipped, because its parent also
    // comes out as "" and it would pass for a child of itself.
    if (key.empty() || parent_of(key) != dir) return;
    std::string leaf = leaf_of(key);
    if (!equal_folded(leaf, name)) return;
    // Files and directories compete for the same lowest spelling, so the result doesn't depend on
    // which map is walked first. Asked for "readme", with README and Readme stored, this picks
    // README, since capitals sort first.
    if (best.empty() || leaf < best) best = leaf, *is_dir = dir_entry;
  };
  for (const auto& [key, file] : medium.files) consider(key, false);
  for (const std::string& key : medium.dirs) consider(key, true);
  return best;
}

// Rounds up to whole 512-byte units: 0 stays 0, 1 and 512 give 512, and 513 gives 1024.
std::uint64_t units_of(std::uint64_t bytes) { return (bytes + 511) / 512 * 512; }

// A reader works on the content copied when it was opened, so later changes to the medium don't
// show in it. A writer starts empty and, if dropped without a commit, leaves the medium as it was.
class FakeFileHandle : public File {
 public:
  FakeFileHandle(FakePlatform* owner, FakePlatform::Place place, std::string content, bool writer)
      : owner_(owner), place_(std::move(place)), data_(std::move(content)), writer_(writer) {}
  int read(void* buf, std::size_t n, std::size_t* got) override {
    *got = std::min(n, data_.size() - pos_);
    // pos_ grows only by what was copied and so never passes the end, which keeps the subtraction
    // above from wrapping. At the end of the data the call still succeeds, with *got 0.
    std::memcpy(buf, data_.data() + pos_, *got);
    pos_ += *got;
    return rc_ok;
  }
  int write(const void* buf, std::size_t n) override {
    if (!writer_) return rc_access_denied;
    data_.append(static_cast<const char*>(buf), n);
    return rc_ok;
  }
  int size(std::uint64_t* bytes) override {
    *bytes = data_.size();
    return rc_ok;
  }
  int commit() override {
    if (!writer_) return rc_invalid_handle;
    // The whole content gathered so far is handed over, so a further commit after more writes
    // stores the complete file again, not just the added part.
    return owner_->commit_file(place_, data_);
  }

 private:
  FakePlatform* owner_;
  FakePlatform::Place place_;
  std::string data_;
  std::size_t pos_ = 0;
  bool writer_;
};

}  // namespace

// Holds the lock for as long as the object lives; destroying it frees the key for the next
// lock_install_directory. It stands outside the unnamed namespace because the friend declaration
// in FakePlatform names this class.
class FakeLock : public Lock {
 public:
  FakeLock(FakePlatform* owner, std::string key) : owner_(owner), key_(std::move(key)) {}
  ~FakeLock() override { owner_->locked_.erase(key_); }

 private:
  FakePlatform* owner_;
  std::string key_;
};

std::string FakePlatform::Place::key() const { return join(names, names.size()); }
std::string FakePlatform::Place::parent_key() const {
  // The root has no names, and without the test for that the size minus one would wrap to a huge
  // count.
  return join(names, names.empty() ? 0 : names.size() - 1);
}

FakePlatform::FakePlatform() { set_platform(this); }
FakePlatform::~FakePlatform() { set_platform(nullptr); }

void FakePlatform::add_drive(char letter, bool removable, std::uint64_t capacity) {
  // Drives are numbered from 1: A is 1, B is 2 and C is 3, which is also the initial current
  // drive.
  Drive& drive = drives_[to_upper_ascii(letter) - 'A' + 1];
  drive.removable = removable;
  drive.capacity = capacity;
  drive.medium = std::make_shared<FakeMedium>();
}

std::shared_ptr<FakeMedium> FakePlatform::medium(char letter) const {
  auto it = drives_.find(to_upper_ascii(letter) - 'A' + 1);
  // nullptr stands both for a drive that was never added and for one without a medium.
  return it == drives_.end() ? nullptr : it->second.medium;
}

void FakePlatform::insert(char letter, std::shared_ptr<FakeMedium> medium) {
  // The drive must have been added before, as at() throws for an unknown one.
  Drive& drive = drives_.at(to_upper_ascii(letter) - 'A' + 1);
  drive.medium = std::move(medium);
  // The old directory's names belong to the medium that was taken out, so the drive starts again
  // at its root.
  drive.cwd.clear();
}

void FakePlatform::make_dir(char letter, const std::string& path) {
  std::shared_ptr<FakeMedium> m = medium(letter);
  std::string key;
  std::size_t at = 0;
  // Every prefix is stored as a directory of its own: "QRB/DLL" inserts "QRB" and then "QRB/DLL".
  // resolve looks up one name at a time and would stop at a parent that is missing from the set.
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    key += (key.empty() ? "" : "/") + path.substr(at, end - at);
    m->dirs.insert(key);
    at = end + 1;
  }
}

void FakePlatform::put(char letter, const std::string& path, const std::string& content,
                       const std::map<std::string, std::string>& attrs) {
  // A file directly in the root needs no directories. The path is used as the key exactly as
  // spelled, without folding.
  if (!parent_of(path).empty()) make_dir(letter, parent_of(path));
  medium(letter)->files[path] = FakeFile{content, attrs};
}

const FakeFile* FakePlatform::file(char letter, const std::string& path) const {
  std::shared_ptr<FakeMedium> m = medium(letter);
  if (!m) return nullptr;
  // The lookup is by exact key, unlike resolve. The pointer leads into the medium and is good only
  // while the file stays there.
  auto it = m->files.find(path);
  return it == m->files.end() ? nullptr : &it->second;
}

// Works in two passes: the first reduces the text to a list of names, the second matches them
// against the medium. With C's current directory at QRB, "c:dll\new.txt" becomes QRB, dll,
// new.txt; when QRB/DLL is stored and the file is not, the place holds QRB, DLL, new.txt with
// exists false.
int FakePlatform::resolve(const std::string& path, Place* place) const {
  std::string_view rest = path;
  int drive = current_drive_;
  if (rest.size() >= 2 && rest[1] == ':') {
    char letter = to_upper_ascii(rest[0]);
    if (letter < 'A' || letter > 'Z') return rc_invalid_drive;
    drive = letter - 'A' + 1;
    rest.remove_prefix(2);
  }
  auto it = drives_.find(drive);
  if (it == drives_.end()) return rc_invalid_drive;
  const Drive& d = it->second;
  if (!d.medium) return rc_drive_not_ready;
  std::vector<std::string> parts;
  // Without a leading separator the path starts at that drive's own current directory, even when
  // the drive isn't the current one.
  if (rest.empty() || (rest[0] != '\\' && rest[0] != '/')) parts = d.cwd;
  std::size_t at = 0;
  while (at <= rest.size()) {
    std::size_t end = rest.find_first_of("\\/", at);
    if (end == std::string_view::npos) end = rest.size();
    std::string part(rest.substr(at, end - at));
    at = end + 1;
    // Leading, doubled and trailing separators produce empty parts, which mean nothing here.
    if (part.empty() || part == ".") continue;
    // Going up from the root stays at the root. The name is removed before any lookup, so a
    // missing directory followed by ".." is no error.
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  place->drive = drive;
  place->names.clear();
  place->exists = true;
  place->is_dir = true;  // the root
  for (std::size_t i = 0; i < parts.size(); ++i) {
    bool is_dir = false;
    std::string found = find_child(*d.medium, join(place->names, place->names.size()), parts[i], &is_dir);
    if (found.empty()) {
      // Only the last name may be missing. That case succeeds with exists false, so that callers
      // which create an entry get its key, while others must test exists themselves.
      if (i + 1 < parts.size()) return rc_path_not_found;
      place->names.push_back(parts[i]);
      place->exists = false;
      place->is_dir = false;
      return rc_ok;
    }
    // A file can't have anything below it, so one in the middle of the path counts as a missing
    // path.
    if (i + 1 < parts.size() && !is_dir) return rc_path_not_found;
    // Keeping the stored spelling makes the key match the medium's maps however the caller wrote
    // the name.
    place->names.push_back(found);
    place->is_dir = is_dir;
  }
  return rc_ok;
}

int FakePlatform::injected(FakeOp op, const Place& place) const {
  // The key joins drive number and path, as in "3:QRB/A.DLL", so a result belongs to the drive and
  // stays in force when its medium is swapped.
  auto it = injected_.find({op, std::to_string(place.drive) + ":" + place.key()});
  return it == injected_.end() ? rc_ok : it->second;
}

void FakePlatform::inject(FakeOp op, const std::string& path, int rc) {
  Place place;
  // The drive must be ready and the parent directories present at this point, otherwise nothing is
  // registered. The file itself may still be missing.
  if (resolve(path, &place) == rc_ok) injected_[{op, std::to_string(place.drive) + ":" + place.key()}] = rc;
}

void FakePlatform::hold_open(const std::string& path) {
  Place place;
  if (resolve(path, &place) == rc_ok) held_open_.insert(std::to_string(place.drive) + ":" + place.key());
}

std::uint64_t FakePlatform::room_on(int drive, const std::string& replaced_key) const {
  const Drive& d = drives_.at(drive);
  if (d.capacity == 0) return free_bytes;
  std::uint64_t used = 0;
  for (const auto& [key, f] : d.medium->files)
    if (key != replaced_key) used += units_of(f.content.size());
  // Files may add up to more than the capacity, and the unsigned difference would then wrap. On a
  // medium of 1024 bytes, a file of 600 takes two units and leaves 0.
  return used >= d.capacity ? 0 : d.capacity - used;
}

int FakePlatform::commit_file(const Place& place, const std::string& content) {
  if (int rc = injected(FakeOp::commit, place); rc != rc_ok) return rc;
  // The drive is looked up again because its medium can change between open and commit; the file
  // goes to whatever medium is in the drive now.
  auto it = drives_.find(place.drive);
  if (it == drives_.end() || !it->second.medium) return rc_drive_not_ready;
  // The new file has no extended attributes, so those of a file it replaces are gone. copy_file,
  // in contrast, carries them over.
  it->second.medium->files[place.key()] = FakeFile{content, {}};
  return rc_ok;
}

int FakePlatform::set_default_drive(int drive) {
  auto it = drives_.find(drive);
  if (it == drives_.end()) return rc_invalid_drive;
  if (!it->second.medium) return rc_drive_not_ready;
  current_drive_ = drive;
  return rc_ok;
}

int FakePlatform::set_current_directory(const std::string& path) {
  Place place;
  if (int rc = resolve(path, &place); rc != rc_ok) return rc;
  if (!place.exists || !place.is_dir) return rc_path_not_found;
  // Changes only the directory of the drive named in the path; the current drive stays as it is.
  drives_.at(place.drive).cwd = place.names;
  return rc_ok;
}

int FakePlatform::create_directory(const std::string& path) {
  Place place;
  if (int rc = resolve(path, &place); rc != rc_ok) return rc;
  if (int rc = injected(FakeOp::create_directory, place); rc != rc_ok) return rc;
  // A file of that name refuses the call just as an existing directory does.
  if (place.exists) return rc_access_denied;
  drives_.at(place.drive).medium->dirs.insert(place.key());
  return rc_ok;
}

int FakePlatform::lock_install_directory(const std::string& path, std::unique_ptr<Lock>* lock) {
  Place place;
  if (int rc = resolve(path, &place); rc != rc_ok) return rc;
  if (!place.exists) return rc_path_not_found;
  std::string key = std::to_string(place.drive) + ":" + place.key();
  // The resolved key makes differently written paths to one directory meet in the same lock.
  if (locked_.count(key)) return rc_lock_violation;
  locked_.insert(key);
  *lock = std::make_unique<FakeLock>(this, key);
  return rc_ok;
}

int FakePlatform::open_test(const std::string& path) {
  Place place;
  if (int rc = resolve(path, &place); rc != rc_ok) return rc;
  // The injected result comes before the checks on the entry, so a test can set one for a missing
  // file too.
  if (int rc = injected(FakeOp::open_test, place); rc != rc_ok) return rc;
  if (!place.exists) return rc_file_not_found;
  if (place.is_dir) return rc_access_denied;
  if (held_open_.count(std::to_string(place.drive) + ":" + place.key())) return rc_sharing_violation;
  return rc_ok;
}

int FakePlatform::open_read(const std::string& path, std::unique_ptr<File>* file) {
  Place place;
  if (int rc = resolve(path, &place); rc != rc_ok) return rc;
  if (int rc = injected(FakeOp::open_read, place); rc != rc_ok) return rc;
  if (!place.exists) return rc_file_not_found;
  // Past this check the entry is known to be a stored file, so the at() lookups below find it.
  if (place.is_dir) return rc_access_denied;
  *file = std::make_unique<FakeFileHandle>(this, place, drives_.at(place.drive).medium->files.at(place.key()).content,
                                           false);
  return rc_ok;
}

int FakePlatform::open_replace(const std::string& path, std::unique_ptr<File>* file) {
  Place place;
  if (int rc = resolve(path, &place); rc != rc_ok) return rc;
  if (int rc = injected(FakeOp::open_replace, place); rc != rc_ok) return rc;
  // A missing file is fine here, since commit creates it. The old content stays readable until
  // then.
  if (place.is_dir) return rc_access_denied;
  *file = std::make_unique<FakeFileHandle>(this, place, std::string(), true);
  return rc_ok;
}

int FakePlatform::copy_file(const std::string& from, const std::string& to) {
  Place source, target;
  if (int rc = resolve(from, &source); rc != rc_ok) return rc;
  if (!source.exists) return rc_file_not_found;
  if (source.is_dir) return rc_access_denied;
  if (int rc = resolve(to, &target); rc != rc_ok) return rc;
  // The injected result is looked up for the target, after the source has passed its checks; a
  // missing source is therefore reported first.
  if (int rc = injected(FakeOp::copy_to, target); rc != rc_ok) return rc;
  if (target.is_dir) return rc_access_denied;
  // Keys hold stored spellings, so a copy of a file onto itself is noticed even when the two paths
  // differ in case.
  if (source.drive == target.drive && source.key() == target.key()) return rc_file_exists;
  const FakeFile copy = drives_.at(source.drive).medium->files.at(source.key());
  drives_.at(target.drive).medium->files[target.key()] = copy;
  return rc_ok;
}

int FakePlatform::delete_file(const std::string& path) {
  Place place;
  if (int rc = resolve(path, &place); rc != rc_ok) return rc;
  if (int rc = injected(FakeOp::delete_file, place); rc != rc_ok) return rc;
  if (!place.exists) return rc_file_not_found;
  if (place.is_dir) return rc_access_denied;
  drives_.at(place.drive).medium->files.erase(place.key());
  return rc_ok;
}

int FakePlatform::has_entry(const std::string& path, bool* named) {
  Place place;
  // A missing last name is a successful answer of false. A missing parent or an empty drive
  // returns an error and leaves *named untouched.
  if (int rc = resolve(path, &place); rc != rc_ok) return rc;
  *named = place.exists;
  return rc_ok;
}

int FakePlatform::same_entry(const std::string& a, const std::string& b, bool* same) {
  Place pa, pb;
  if (int rc = resolve(a, &pa); rc != rc_ok) return rc;
  if (!pa.exists) return rc_file_not_found;
  if (int rc = resolve(b, &pb); rc != rc_ok) return rc;
  if (!pb.exists) return rc_file_not_found;
  *same = drives_.at(pa.drive).medium == drives_.at(pb.drive).medium && pa.key() == pb.key();
  return rc_ok;
}

int FakePlatform::query_drive_kind(char letter, bool* opened, int* fixed) {
  auto it = drives_.find(to_upper_ascii(letter) - 'A' + 1);
  *opened = it != drives_.end();
  // *opened is already set when this fails, but *fixed is not. An existing drive fills both before
  // drive_query_result is returned, even when that is an error.
  if (!*opened) return rc_invalid_drive;
  *fixed = it->second.removable ? 0 : 1;
  return drive_query_result;
}

int FakePlatform::free_space(int drive, std::uint64_t* bytes) {
  auto it = drives_.find(drive);
  if (it == drives_.end()) return rc_invalid_drive;
  if (!it->second.medium) return rc_drive_not_ready;
  *bytes = room_on(drive, std::string());
  return rc_ok;
}

int FakePlatform::set_volume_label(int drive, const unsigned char (&record)[13]) {
  auto it = drives_.find(drive);
  if (it == drives_.end()) return rc_invalid_drive;
  if (!it->second.medium) return rc_drive_not_ready;
  // The record is a length byte followed by the characters: a first byte of 5 takes the next 5.
  // The limit of 11 keeps a larger length from reading past the record.
  it->second.medium->label.assign(reinterpret_cast<const char*>(record + 1),
                                  std::min<std::size_t>(record[0], 11));
  return rc_ok;
}

int FakePlatform::read_volume_label(int drive, std::string* label) {
  // Cleared first, so a failing call leaves an empty label and not an old one.
  label->clear();
  auto it = drives_.find(drive);
  if (it == drives_.end()) return rc_invalid_drive;
  if (!it->second.medium) return rc_drive_not_ready;
  *label = it->second.medium->label;
  return rc_ok;
}

int FakePlatform::run_command(const std::string& line) {
  // Recorded before the effect runs, so on_command already finds its own line in commands.
  commands.push_back(line);
  return on_command ? on_command(line) : 0;
}

void FakePlatform::write_console(std::string_view text) { output.append(text); }

// The transcript is whole at every moment: nothing is held back for a flush.
void FakePlatform::flush_console() {}

int FakePlatform::read_char() {
  // The hook runs before the end-of-input test, so it can still append the answer that this read
  // returns.
  if (on_read) on_read();
  if (input_pos_ >= input.size()) return -1;
  char c = input[input_pos_++];
  last_was_newline_ = c == '\n';
  // The cast keeps a byte of 255 apart from the -1 that marks the end of input.
  return static_cast<unsigned char>(c);
}

bool FakePlatform::read_line(std::string* line) {
  if (on_read) on_read();
  if (input_pos_ >= input.size()) return false;
  std::size_t end = input.find('\n', input_pos_);
  // A last line without a newline is still returned; the min below then keeps the position from
  // passing the end. An empty line returns true with "".
  if (end == std::string::npos) end = input.size();
  *line = input.substr(input_pos_, end - input_pos_);
  input_pos_ = std::min(end + 1, input.size());
  last_was_newline_ = true;
  return true;
}

void FakePlatform::discard_pending_input() {
  // Nothing is left over after a whole line, and skipping then would swallow the next answer. With
  // input "y\nn\n", read_char takes y, this moves on to n, and a second call does nothing.
  if (last_was_newline_) return;
  std::size_t end = input.find('\n', input_pos_);
  input_pos_ = end == std::string::npos ? input.size() : end + 1;
  last_was_newline_ = true;
}

StepEnd run_until_end(FakePlatform* fake, const std::function<qrb::Ending()>& step) {
  qrb::Ending ending = step();
  StepEnd end;
  end.ended = ending.ends();
  end.ending = ending.text();
  // The ending must print before the output is copied, or its lines would be missing from the
  // transcript. That transcript also holds whatever the fake collected before this step.
  if (ending.ends()) ending.print();
  end.output = fake->output;
  return end;
}

}  // namespace qrb::support
