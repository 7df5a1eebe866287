/*
 * Copies the user.* attributes of a file into a separate hold file, and later puts them back and
 * removes the hold file. run_atrkit parses the words, resolves both paths against one ToolPlace,
 * clears leftover temporaries, then hands over to save_attributes or join_attributes. The leaf
 * name stored by the save ties the two together, since the join refuses a hold file whose name
 * does not match. Failures travel back as a false result with the reason in a string, which
 * run_atrkit prints.
 */
#include "atrkit/atrkit_tool.h"

#include <algorithm>

#include "codec/hold_file.h"
#include "codec/letter_case.h"
#include "common/tool_args.h"
#include "common/tool_output.h"
#include "host/host_files.h"
#include "host/temp_name.h"
#include "host/tool_place.h"

namespace qrb::tools {
namespace {

// Both are byte limits handed to read_open_file: 16 MiB for a hold file and 1 GiB for the content
// of FILE, which is read whole into memory.
constexpr std::size_t max_hold_bytes = std::size_t{16} << 20;
constexpr std::size_t max_file_bytes = std::size_t{1} << 30;

constexpr const char* usage =
    "usage: atrkit FILE HOLDFILE /S|/J\n"
    "  /S  save the user.* attributes of FILE into HOLDFILE (FILE keeps them)\n"
    "  /J  set the attributes of FILE to those saved in HOLDFILE, then remove it\n"
    "A file without attributes gets no HOLDFILE, and a HOLDFILE saved for another\n"
    "file is refused.\n";

HostStatus open_file(const ToolPlace& place, const qrb::ResolvedPath& path, qrb::UniqueFd* fd) {
  return open_read_in_place(place, path, fd);
}

bool remove_durably(const ToolPlace& place, const qrb::ResolvedPath& path, const std::string& shown,
                    std::string* error) {
  if (HostStatus removed = remove_in_place(place, path); !removed.ok())
    return *error = "cannot remove " + shown + ": " + removed.reason(), false;
  return true;
}

// A run killed between naming a temporary file and renaming it leaves the
// file behind; each run removes such leftovers where it works, even when it
// has nothing to write itself.
void clean_directory_of(const ToolPlace& place, const qrb::ResolvedPath& path) {
  // Cleanup is best effort: if the directory cannot be opened it is skipped, and the run goes on.
  qrb::UniqueFd dir;
  if (open_parent_in_place(place, path, &dir).ok()) qrb::remove_stale_temporaries(dir.get());
}

}  // namespace

bool save_attributes(const ToolPlace& place, const qrb::ResolvedPath& file, const qrb::ResolvedPath& hold_path,
                     const std::string& hold_shown, std::string* error) {
  HoldFile hold;
  hold.file_name = file.leaf();
  qrb::UniqueFd fd;
  if (!ok_or_tell(open_file(place, file, &fd), error)) return false;
  if (!ok_or_tell(read_user_xattrs(fd.get(), &hold.attrs), error)) return false;
  // A hold file from an earlier module would otherwise be restored onto
  // this one.
  if (hold.attrs.empty()) return remove_durably(place, hold_path, hold_shown, error);
  // Tested after the empty case, so a file with an overlong name but no attributes still succeeds.
  if (hold.file_name.size() > hold_name_max) return *error = "its name is too long to record", false;
  return ok_or_tell(replace_resolved(hold_path, encode_hold_file(hold), FileLook{}), error);
}

// The hold file is read, decoded and matched by name before FILE is opened, and removed only as
// the last step. Any earlier failure therefore leaves the saved attributes in place for another
// try.
bool join_attributes(const ToolPlace& place, const qrb::ResolvedPath& file, const qrb::ResolvedPath& hold_path,
                     const std::string& hold_shown, std::string* error) {
  std::string bytes;
  HoldFile hold;
  qrb::UniqueFd hold_fd;
  // The caller puts FILE's name before every message, so errors about the hold file add its own
  // name here.
  if (!ok_or_tell(open_file(place, hold_path, &hold_fd), error)) return *error = hold_shown + ": " + *error, false;
  if (!ok_or_tell(read_open_file(hold_fd.get(), max_hold_bytes, &bytes), error))
    return *error = hold_shown + ": " + *error, false;
  if (!decode_hold_file(bytes, &hold, error)) return *error = hold_shown + ": " + *error, false;
  if (!equal_folded(hold.file_name, file.leaf()))
    return *error = hold_shown + " holds the attributes of " + hold.file_name + ", not of " + file.leaf(), false;
  qrb::UniqueFd fd;
  if (!ok_or_tell(open_file(place, file, &fd), error)) return false;
  FileLook look;
  if (!ok_or_tell(look_of_open_file(fd.get(), &look), error)) return false;
  // The attributes can be changed atomically only by replacing the file;
  // when they are already the saved ones there is nothing to replace.
  if (look.xattrs.size() != hold.attrs.size() ||
      !std::equal(look.xattrs.begin(), look.xattrs.end(), hold.attrs.begin(),
                  [](const Xattr& a, const Xattr& b) { return a.name == b.name && a.value == b.value; })) {
    // The comparison goes position by position, so the same attributes in another order also lead
    // here. The size test comes first because std::equal would otherwise run past a shorter
    // hold.attrs.
    std::string content;
    if (!ok_or_tell(read_open_file(fd.get(), max_file_bytes, &content), error)) return false;
    // The saved list replaces the current one and is not merged: an attribute FILE gained since
    // the save is dropped. The rest of the look stays as read from the open file.
    look.xattrs = hold.attrs;
    if (!ok_or_tell(replace_resolved(file, content, look), error)) return false;
  }
  return remove_durably(place, hold_path, hold_shown, error);
}

int run_atrkit(const std::vector<std::string>& args, ToolOutput& out, ToolOutput& err) {
  std::vector<std::string> names;
  int action = 0;
  for (const std::string& word : args) {
    if (is_help(word)) return out << usage, 0;
    if (is_version(word)) return out << version_line("atrkit"), 0;
    if (is_option(word, "S") || is_option(word, "J")) {
      if (action != 0) return err << "atrkit: give /S or /J once\n", 2;
      // Keeps the upper-case letter, so /s gives 'S'. Being non-zero, it also marks that an action
      // was given, and a second one ends with status 2.
      action = to_upper_ascii(word[1]);
    } else {
      names.push_back(word);
    }
  }
  // Words that are not recognised as options count as names, so "a h /X /S" yields three names and
  // is refused here.
  if (names.size() != 2 || action == 0) return err << "atrkit: usage: atrkit FILE HOLDFILE /S|/J\n", 2;
  std::string why;
  ToolPlace place;
  qrb::ResolvedPath file, hold;
  if (!ok_or_tell(find_tool_place(&place), &why)) return err << "atrkit: .: " << why << "\n", 1;
  if (!ok_or_tell(resolve_in_place(place, names[0], &file), &why))
    return err << "atrkit: " << names[0] << ": " << why << "\n", 1;
  if (!ok_or_tell(resolve_in_place(place, names[1], &hold), &why))
    return err << "atrkit: " << names[1] << ": " << why << "\n", 1;
  if (!ok_or_tell(reach_in_place(place, file), &why)) return err << "atrkit: " << names[0] << ": " << why << "\n", 1;
  clean_directory_of(place, hold);
  clean_directory_of(place, file);
  std::string shown = file.leaf();
  bool ok = action == 'S' ? save_attributes(place, file, hold, names[1], &why)
                          : join_attributes(place, file, hold, names[1], &why);
  if (!ok) return err << "atrkit: " << shown << ": " << why << "\n", 1;
  return 0;
}

}  // namespace qrb::tools
