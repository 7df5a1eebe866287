/*
 * Builds a package directory from a parsed description. build_package first takes the size of each
 * base and new file and has encode_package_manifest turn them into the manifest's bytes, which
 * also checks field widths, sizes and file names, so a description refused there leaves the output
 * directory untouched. It then writes a patch or a whole module for each entry, collecting digests
 * on the way, and after them the patch tool, the digests, the readme and the manifest. A failure
 * ends the build with *error set; files already written stay.
 */
#include "pack/package_build.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <ostream>

#include "codec/letter_case.h"
#include "codec/log_record.h"
#include "codec/manifest.h"
#include "codec/module_digests.h"
#include "codec/patch_apply.h"
#include "codec/text_mode.h"
#include "common/progress_line.h"
#include "host/host_files.h"
#include "patch/diff_scan.h"
#include "patch/patch_make.h"
#include "patch/patch_progress.h"

namespace qrb::tools {
namespace {

// Limit for the files read whole into memory: 1 GiB. The sizes that the manifest can express are
// checked apart, in encode_package_manifest.
constexpr std::size_t max_module_bytes = std::size_t{1} << 30;

std::string at_line(const PackModule& m, const std::string& why) {
  return "line " + std::to_string(m.line) + ": " + why;
}

// A text must keep its terminator inside the field: the installer copies
// names into records of the same width and cuts them one byte short.
template <std::size_t N>
bool fits(const char (&)[N], const std::string& text) {
  // A 13-byte field takes up to 12 characters. A zero byte inside the text would end it early for
  // a reader of the field, so it is refused too.
  return text.size() < N && text.find('\0') == std::string::npos;
}

// Uses e only for the sizes of its arrays; its contents are never read. The patch file name counts
// only for a module delivered as a patch, since entry_of leaves the field zero otherwise.
bool check_widths(const PackModule& m, std::string* error) {
  ManifestEntry e;
  struct Field {
    bool ok;
    const char* name;
  };
  for (const Field& f : {Field{fits(e.module_name, m.module_name), "module name"},
                         Field{fits(e.pathname, m.pathname), "dir="},
                         Field{!m.patch || fits(e.patchname, m.patchname), "patch file name"},
                         Field{fits(e.carried_text_1, m.carried_text_1), "text1="},
                         Field{fits(e.carried_text_2, m.carried_text_2), "text2="}})
    if (!f.ok) return *error = at_line(m, std::string(f.name) + " is too long for its field"), false;
  if (m.pathname.empty() || m.pathname[0] != '\\')
    return *error = at_line(m, "dir= must begin with a backslash (\\ for the root)"), false;
  return true;
}

// Files of the package share one directory, so no two may have one name.
bool check_package_names(const PackDescription& desc, std::string* error) {
  // The fixed files of a package come first, with no owner. A module's file name is compared with
  // those before it, letter case folded, so X.DLL and x.dll as whole modules collide even when
  // their dir= differs.
  std::vector<std::pair<std::string, const PackModule*>> names = {
      {manifest_name, nullptr},
      {patch_tool_name, nullptr},
      {std::string(module_digests_name), nullptr},
      {std::string(readme_name), nullptr}};
  for (const PackModule& m : desc.modules) {
    if (!is_digest_module_name(m.module_name))
      return *error = at_line(m, "the module name holds a control character"), false;
    std::string name = m.patch ? m.patchname : m.module_name;
    for (const auto& [other, owner] : names)
      if (equal_folded(other, name))
        return *error = at_line(m, "the package file " + name + " would overwrite " +
                                       (owner ? "that of " + owner->module_name : other)),
               false;
    names.emplace_back(name, &m);
  }
  return true;
}

ManifestEntry entry_of(const PackDescription& desc, const PackModule& m, const ModuleSizes& s) {
  ManifestEntry e;
  // The entry is appended to the manifest as raw bytes, so each byte, padding and unused fields
  // included, must have a set value.
  std::memset(&e, 0, sizeof e);
  set_field(e.module_name, m.module_name);
  set_field(e.pathname, m.pathname);
  if (m.patch) set_field(e.patchname, m.patchname);
  e.pak_num = desc.pak_num;
  set_field(e.carried_text_1, m.carried_text_1);
  set_field(e.carried_text_2, m.carried_text_2);
  // Fits, since encode_package_manifest has refused a base above UINT32_MAX before it calls this.
  e.base_size = static_cast<std::uint32_t>(s.base_size);
  e.carried_value = m.carried_value;
  e.apply_patch = m.patch ? 1 : 0;
  return e;
}

bool size_of(const std::string& path, std::uint64_t* size, std::string* error) {
  if (!regular_file_size(path, size)) return *error = path + ": not found or not a regular file", false;
  return true;
}

}  // namespace

// sizes runs parallel to desc.modules, one element for each. *content is set before the last
// checks are made, so it is to be used only when true is returned.
bool encode_package_manifest(const PackDescription& desc, const std::vector<ModuleSizes>& sizes,
                             std::string* content, std::string* error) {
  ManifestHeader header;
  std::memset(&header, 0, sizeof header);
  header.entry_count = static_cast<std::uint32_t>(desc.modules.size());
  std::string entries;
  std::uint64_t archive = 0;
  for (std::size_t i = 0; i < desc.modules.size(); ++i) {
    const PackModule& m = desc.modules[i];
    if (!check_widths(m, error)) return false;
    // The limits differ because the base size is stored as unsigned 32 bits and the new size as
    // signed 32 bits.
    if (sizes[i].base_size > UINT32_MAX || sizes[i].new_size > INT32_MAX)
      return *error = at_line(m, "the module is too large for the manifest"), false;
    // Guards the fixed array in the header. An entry beyond it is still appended and counted in
    // entry_count, so the decoder below is given the full number.
    if (i < manifest_max_entries) header.level_sizes[i] = static_cast<std::int32_t>(sizes[i].new_size);
    // Rounds each base up to whole archive units: with a unit of 512 bytes, 1000 would count as
    // 1024 and 0 as 0. The sum is kept in 64 bits so that a total too large for the 32-bit field
    // can be seen after the loop.
    archive += (sizes[i].base_size + archive_unit_bytes - 1) / archive_unit_bytes * archive_unit_bytes;
    ManifestEntry e = entry_of(desc, m, sizes[i]);
    entries.append(reinterpret_cast<const char*>(&e), sizeof e);
  }
  if (archive > UINT32_MAX) return *error = "the archive copies would need more than 4 GiB", false;
  header.archive_bytes = static_cast<std::uint32_t>(archive);
  *content = std::string(reinterpret_cast<const char*>(&header), sizeof header) + entries;
  // The installer's own decoder has the last word on what it would refuse.
  ManifestHeader decoded;
  std::vector<ManifestEntry> decoded_entries(manifest_max_entries);
  ManifestProblem problem = decode_manifest(*content, &decoded, decoded_entries.data());
  if (problem.found) {
    std::string why = problem.message;
    while (!why.empty() && why.back() == '\n') why.pop_back();
    return *error = "the installer would refuse this package: " + why, false;
  }
  return check_package_names(desc, error);
}

namespace {

// The levels that MODULE.SHA records for a module.
ModuleDigest digest_of(const PackModule& m, std::string_view base, std::string_view target) {
  return {m.module_name, base.size(), sha256_of(base), target.size(), sha256_of(target)};
}

// Compares the result of a patch with the new level as it comes, so that
// the check holds no second copy of the module.
class SameAsSink : public ResultSink {
 public:
  // Keeps only a view, so the expected bytes must outlive the sink.
  explicit SameAsSink(std::string_view expected) : expected_(expected) {}
  bool take(std::string_view stretch) override {
    // The length is compared with what is left, so memcmp stays inside expected_: with 10 bytes
    // expected and 8 taken, a stretch of 3 exceeds the remaining 2 and is refused. After one
    // mismatch same_ stays false and at_ stands still.
    same_ = same_ && stretch.size() <= expected_.size() - at_ &&
            std::memcmp(stretch.data(), expected_.data() + at_, stretch.size()) == 0;
    at_ += same_ ? stretch.size() : 0;
    return same_;
  }
  // A result that breaks off early agrees in every stretch taken; only the length shows that its
  // end is absent.
  bool whole() const { return same_ && at_ == expected_.size(); }

 private:
  std::string_view expected_;
  std::size_t at_ = 0;
  bool same_ = true;
};

// Makes the patch, applies it in memory and compares the result with the new file, and only then
// writes it under patchname. *digest is filled before the apply, which uses its base hash.
bool write_patch(const PackModule& m, const std::string& out_dir, std::ostream& log, ModuleDigest* digest,
                 bool show_progress, std::string* error) {
  std::string base, target, patch;
  if (!ok_or_tell(read_file(m.base_file, max_module_bytes, &base), error)) return *error = at_line(m, *error), false;
  {
    // The maker reads the new level a window at a time, as qrbdiff does;
    // it is read whole only for the check, once the suffix arrays are gone.
    qrb::UniqueFd fd;
    std::uint64_t new_size = 0;
    if (!ok_or_tell(open_regular(m.new_file, &fd, &new_size), error))
      return *error = at_line(m, m.new_file + ": " + *error), false;
    FileSource source(fd.get(), new_size);
    MakeProgress progress;
    MakeOptions options;
    options.progress = &progress;
    // Declared after progress and so destroyed before it: the line's thread is joined while the
    // progress it describes still exists.
    std::unique_ptr<ProgressLine> line;
    if (show_progress)
      line = std::make_unique<ProgressLine>(describe_making("qrbpack: " + m.module_name, &progress, new_size),
                                            new_size);
    if (!make_patch(base, source, options, &patch, error)) return false;
  }
  if (!ok_or_tell(read_file(m.new_file, max_module_bytes, &target), error)) return *error = at_line(m, *error), false;
  *digest = digest_of(m, base, target);
  // A patch that does not give the new level must never reach a package.
  // The base's digest is the one just made for MODULE.SHA.
  SameAsSink same(target);
  StreamedApply with;
  with.source_sha256 = &digest->base_sha256;
  PatchOutcome outcome = apply_patch_streamed(base, patch, &same, with);
  // SameAsSink refuses a stretch by returning false, which comes back as not_taken; the reason is
  // put in words here.
  if (outcome.fault == PatchFault::not_taken) outcome.detail = "its result is not the new level";
  if (!outcome.ok() || !same.whole())
    return *error = at_line(m, "the patch made for " + m.module_name + " does not apply: " + outcome.detail), false;
  if (!ok_or_tell(replace_file(out_dir + "/" + m.patchname, patch, FileLook{}), error))
    return *error = m.patchname + ": " + *error, false;
  log << m.patchname << ": patch of " << m.module_name << ", " << base.size() << " -> " << target.size()
      << " bytes, " << patch.size() << " bytes of patch\n";
  return true;
}

// The module travels with the look of new_file, extended attributes included. The base is not
// delivered; it is read for its size and digest alone.
bool write_replacement(const PackModule& m, const std::string& out_dir, std::ostream& log,
                       ModuleDigest* digest, std::string* error) {
  std::string content, base;
  FileLook look;
  if (!ok_or_tell(look_of(m.new_file, &look), error) || !ok_or_tell(read_file(m.new_file, max_module_bytes, &content), error))
    return *error = m.new_file + ": " + *error, false;
  if (!ok_or_tell(read_file(m.base_file, max_module_bytes, &base), error)) return *error = m.base_file + ": " + *error, false;
  *digest = digest_of(m, base, content);
  if (!ok_or_tell(replace_file(out_dir + "/" + m.module_name, content, look), error))
    return *error = m.module_name + ": " + *error, false;
  log << m.module_name << ": whole module, " << content.size() << " bytes, " << look.xattrs.size()
      << " attributes\n";
  return true;
}

bool copy_patch_tool(const std::string& patch_tool, const std::string& out_dir, std::string* error) {
  std::string tool;
  if (!ok_or_tell(read_file(patch_tool, max_module_bytes, &tool), error))
    return *error = patch_tool + " (the patch tool): " + *error, false;
  FileLook look;
  // Sets the execute bits, whatever mode the source file has.
  look.mode = 0755;
  if (!ok_or_tell(replace_file(out_dir + "/" + patch_tool_name, tool, look), error))
    return *error = std::string(patch_tool_name) + ": " + *error, false;
  return true;
}

// A text longer than width is returned whole, never cut.
std::string padded(const std::string& text, std::size_t width) {
  return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

}  // namespace

// Only builds the text, with plain newlines; build_package passes it through text_encode when
// writing.
std::string readme_text(const PackDescription& desc) {
  std::string n = std::to_string(desc.pak_num);
  std::string title = "QRB 2.1 fix package " + n;
  std::string text = title + "\n" + std::string(title.size(), '=') + "\n\n";
  text += "This package brings " + std::to_string(desc.modules.size()) +
          (desc.modules.size() == 1 ? " module" : " modules") + " of QRB 2.1 to the level of package " + n +
          ":\n\n";
  // The starting widths are the lengths of the headings Module and Directory. X.DLL alone gets one
  // blank to reach 6, while a name of 12 characters widens the column to 12.
  std::size_t name_width = 6, dir_width = 9;
  for (const PackModule& m : desc.modules) {
    name_width = std::max(name_width, m.module_name.size());
    dir_width = std::max(dir_width, m.pathname.size());
  }
  text += "  " + padded("Module", name_width) + "  " + padded("Directory", dir_width) + "  Delivered as\n";
  for (const PackModule& m : desc.modules)
    text += "  " + padded(m.module_name, name_width) + "  " + padded(m.pathname, dir_width) + "  " +
            (m.patch ? "patch " + m.patchname : std::string("the whole new module")) + "\n";
  text +=
      "\n"
      "To install it, end the programs that use these modules, put the package\n"
      "in drive A: and type\n"
      "\n"
      "  qrbfix A: C: A:\n"
      "\n"
      "The first drive holds the package (a directory that holds it may be named\n"
      "instead, such as B:\\FIXES), the second is the drive of the installed\n"
      "system, the third takes the ARCHIVE and BACKUP copies of the modules: a\n"
      "diskette drive, or a fixed disk such as D:. qrbfix C: alone lists the\n"
      "fixes installed on C:.\n"
      "\n"
      "A package in a directory can be checked first:\n"
      "\n"
      "  qrbadm plan PACKAGE TARGET ARCHIVE\n"
      "      what the installer would do with each module, changing nothing;\n"
      "      PACKAGE is named as for qrbfix, such as B:\\FIXES\n"
      "  qrbpack --check PACKAGE BASE-TREE\n"
      "      whether each patch turns its module of BASE-TREE, a tree at the\n"
      "      level the package starts from, into the new level; PACKAGE and\n"
      "      BASE-TREE are host directories, or drives and directories of the\n"
      "      drive table such as B:\\FIXES\n"
      "\n"
      "If the installer tells that a file is shared or locked, end the program\n"
      "that uses it and type the command line again.\n";
  return text;
}

bool build_package(const PackDescription& desc, const std::string& out_dir,
                   const std::string& patch_tool, std::ostream& log, std::string* error, bool show_progress) {
  std::vector<ModuleSizes> sizes(desc.modules.size());
  // Sizes are taken for all modules first, so that an absent file is reported before anything is
  // written.
  for (std::size_t i = 0; i < desc.modules.size(); ++i) {
    const PackModule& m = desc.modules[i];
    if (!size_of(m.base_file, &sizes[i].base_size, error) || !size_of(m.new_file, &sizes[i].new_size, error))
      return *error = at_line(m, *error), false;
  }
  std::string content;
  if (!encode_package_manifest(desc, sizes, &content, error)) return false;
  if (HostStatus made = make_directory(out_dir); !made.ok())
    return *error = out_dir + ": cannot create: " + made.reason(), false;
  std::string manifest_path = out_dir + "/" + manifest_name;
  // An old package may lie in this directory. Its manifest goes before the first file is replaced;
  // otherwise a build that stops halfway would leave that manifest beside a mixture of old and new
  // files.
  if (HostStatus removed = remove_file(manifest_path); !removed.ok())
    return *error = manifest_path + ": cannot remove the old one: " + removed.reason(), false;
  ModuleDigests digests;
  digests.pak_num = desc.pak_num;
  for (const PackModule& m : desc.modules) {
    // The reference holds only until the next emplace_back, which may move the elements; it is
    // used within this turn alone.
    ModuleDigest& digest = digests.modules.emplace_back();
    if (!(m.patch ? write_patch(m, out_dir, log, &digest, show_progress, error)
                  : write_replacement(m, out_dir, log, &digest, error)))
      return false;
  }
  if (!copy_patch_tool(patch_tool, out_dir, error)) return false;
  std::string digests_path = out_dir + "/" + std::string(module_digests_name);
  if (!ok_or_tell(replace_file(digests_path, encode_module_digests(digests), FileLook{}), error))
    return *error = std::string(module_digests_name) + ": " + *error, false;
  log << module_digests_name << ": sizes and SHA-256 of " << digests.modules.size()
      << " modules at base and new level\n";
  if (!ok_or_tell(replace_file(out_dir + "/" + std::string(readme_name), text_encode(readme_text(desc)), FileLook{}), error))
    return *error = std::string(readme_name) + ": " + *error, false;
  log << readme_name << ": how to check and install the package\n";
  // The manifest goes last: a package whose build failed has none, so the
  // installer cannot take it for a complete one.
  if (!ok_or_tell(replace_file(manifest_path, text_encode(content), FileLook{}), error))
    return *error = std::string(manifest_name) + ": " + *error, false;
  // Logged only once the manifest is in place, so this line marks a finished build.
  log << manifest_name << ": package " << desc.pak_num << ", " << desc.modules.size() << " modules\n";
  return true;
}

}  // namespace qrb::tools
