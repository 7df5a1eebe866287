#include "atrkit/atrkit_tool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>

#include "atrkit/hold_file.h"
#include "common/host_files.h"
#include "common/tool_args.h"
#include "services/letter_case.h"

namespace qrb::tools {
namespace {

constexpr std::size_t max_hold_bytes = std::size_t{16} << 20;
constexpr std::size_t max_file_bytes = std::size_t{1} << 30;

constexpr const char* usage =
    "usage: atrkit FILE HOLDFILE /S|/J\n"
    "  /S  save the user.* attributes of FILE into HOLDFILE (FILE keeps them)\n"
    "  /J  set the attributes of FILE to those saved in HOLDFILE, then remove it\n"
    "A file without attributes gets no HOLDFILE, and a HOLDFILE saved for another\n"
    "file is refused.\n";

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool remove_durably(const std::string& path, std::string* error) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT)
    return *error = "cannot remove " + path + ": " + error_text(errno), false;
  Descriptor dir(open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.ok()) fsync(dir.get());
  return true;
}

}  // namespace

bool save_attributes(const std::string& file, const std::string& hold_path, std::string* error) {
  HoldFile hold;
  hold.file_name = name_of(file);
  if (!read_user_xattrs_of(file, &hold.attrs, error)) return false;
  // A hold file from an earlier module would otherwise be restored onto
  // this one.
  if (hold.attrs.empty()) return remove_durably(hold_path, error);
  if (hold.file_name.size() > hold_name_max) return *error = "its name is too long to record", false;
  return replace_file(hold_path, encode_hold_file(hold), FileLook{}, error);
}

bool join_attributes(const std::string& file, const std::string& hold_path, std::string* error) {
  std::string bytes;
  HoldFile hold;
  if (!read_file(hold_path, max_hold_bytes, &bytes, error)) return *error = hold_path + ": " + *error, false;
  if (!decode_hold_file(bytes, &hold, error)) return *error = hold_path + ": " + *error, false;
  if (!equal_folded(hold.file_name, name_of(file)))
    return *error = hold_path + " holds the attributes of " + hold.file_name + ", not of " + name_of(file),
           false;
  FileLook look;
  if (!look_of(file, &look, error)) return false;
  // The attributes can be changed atomically only by replacing the file;
  // when they are already the saved ones there is nothing to replace.
  if (look.xattrs.size() != hold.attrs.size() ||
      !std::equal(look.xattrs.begin(), look.xattrs.end(), hold.attrs.begin(),
                  [](const Xattr& a, const Xattr& b) { return a.name == b.name && a.value == b.value; })) {
    std::string content;
    if (!read_file(file, max_file_bytes, &content, error)) return false;
    look.xattrs = hold.attrs;
    if (!replace_file(file, content, look, error)) return false;
  }
  return remove_durably(hold_path, error);
}

int run_atrkit(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::vector<std::string> names;
  int action = 0;
  for (const std::string& word : args) {
    if (is_help(word)) return out << usage, 0;
    if (is_version(word)) return out << version_line("atrkit"), 0;
    if (is_option(word, "S") || is_option(word, "J")) {
      if (action != 0) return err << "atrkit: give /S or /J once\n", 2;
      action = to_upper_ascii(word[1]);
    } else {
      names.push_back(word);
    }
  }
  if (names.size() != 2 || action == 0) return err << "atrkit: usage: atrkit FILE HOLDFILE /S|/J\n", 2;
  std::string file = resolve_folded_path(names[0]);
  std::string hold = resolve_folded_path(names[1]);
  std::string why;
  if (!exists(file)) return err << "atrkit: " << names[0] << ": not found\n", 1;
  bool ok = action == 'S' ? save_attributes(file, hold, &why) : join_attributes(file, hold, &why);
  if (!ok) return err << "atrkit: " << file << ": " << why << "\n", 1;
  return 0;
}

}  // namespace qrb::tools
