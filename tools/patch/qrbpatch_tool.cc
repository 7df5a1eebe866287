#include "patch/qrbpatch_tool.h"

#include <algorithm>
#include <climits>
#include <memory>

#include "codec/bsdiff40.h"
#include "codec/module_digests.h"
#include "codec/sha256.h"
#include "codec/patch_apply.h"
#include "common/polled_progress_line.h"
#include "common/tool_args.h"
#include "common/tool_output.h"
#include "host/host_files.h"
#include "host/tool_place.h"
#include "patch/patch_progress.h"

namespace qrb::tools {
namespace {

constexpr std::size_t max_file_bytes = std::size_t{1} << 30;

constexpr const char* usage =
    "usage: qrbpatch [/Q] [/NOP] [/NOSUBDIRSEARCH] [/DIGESTS:FILE] [/UNCHECKED]\n"
    "                -f:MODULE PATCHFILE\n"
    "Brings MODULE to the level that PATCHFILE (a QRB patch or a BSDIFF40 file)\n"
    "makes. Names are matched with letter case folded.\n"
    "  /Q               no progress messages\n"
    "  /NOP             never ask anything (qrbpatch asks nothing in any case)\n"
    "  /NOSUBDIRSEARCH  look for MODULE in the working directory only\n"
    "  /DIGESTS:FILE    the package's MODULE.SHA (default: the one beside qrbpatch)\n"
    "  /UNCHECKED       apply a BSDIFF40 file that no MODULE.SHA vouches for\n"
    "A BSDIFF40 file carries no check of the module, so it is applied only to\n"
    "the base level that MODULE.SHA gives, and only when the result is the new\n"
    "level it gives.\n"
    "Exit status: 0 the module is at the new level, 1 it is not (and is\n"
    "unchanged), 2 wrong command line.\n";

struct Request {
  bool quiet = false;
  bool subdirs = true;
  bool unchecked = false;
  std::string digests;  // host path; "" for the one beside the executable
  std::string module;
  std::string patch;
};

bool has_separator(const std::string& name) { return name.find_first_of("/\\") != std::string::npos; }

// 0 when the words form a request, else the exit status to end with.
int parse(const std::vector<std::string>& args, Request* req, ToolOutput& out, ToolOutput& err) {
  for (const std::string& word : args) {
    std::string value;
    if (is_help(word)) return out << usage, -1;
    if (is_version(word)) return out << version_line("qrbpatch"), -1;
    if (is_option(word, "Q")) {
      req->quiet = true;
    } else if (is_option(word, "NOP")) {
      // The tool never prompts, so there is nothing to turn off.
    } else if (is_option(word, "NOSUBDIRSEARCH")) {
      req->subdirs = false;
    } else if (is_option(word, "UNCHECKED")) {
      req->unchecked = true;
    } else if (option_value(word, "DIGESTS", &value) && !value.empty()) {
      req->digests = value;
    } else if (option_value(word, "F", &value) && !value.empty()) {
      req->module = value;
    } else if (!word.empty() && (word[0] == '-' || (word[0] == '/' && !has_separator(word.substr(1))))) {
      return err << "qrbpatch: unknown option " << word << "\n", 2;
    } else if (req->patch.empty()) {
      req->patch = word;
    } else {
      return err << "qrbpatch: more than one patch file: " << word << "\n", 2;
    }
  }
  if (req->module.empty() || req->patch.empty())
    return err << "qrbpatch: name the module with -f:MODULE and a patch file (see --help)\n", 2;
  return 0;
}

// A file named on the command line, found in the tool's place.
struct Located {
  qrb::ResolvedPath path;
  std::string shown;  // for messages
};

bool locate_in(const ToolPlace& place, const std::string& name, Located* found, std::string* error) {
  if (HostStatus resolved = resolve_in_place(place, name, &found->path); !resolved.ok())
    return *error = resolved.reason(), false;
  found->shown = has_separator(name) ? name : found->path.leaf();
  if (!found->path.exists || !is_regular_in_place(place, found->path)) {
    HostStatus reached = reach_in_place(place, found->path);
    *error = reached.ok() ? "not a regular file" : reached.reason();
    return false;
  }
  return true;
}

// A name given on the command line. A bare module name that is not in the
// working directory may be found below it (links are not followed there),
// when exactly one file has it.
bool locate(const ToolPlace& place, const std::string& name, bool subdirs, Located* found,
            std::string* error) {
  if (locate_in(place, name, found, error)) return true;
  if (has_separator(name) || (*error != "not found" && *error != "not a regular file")) return false;
  if (!subdirs) return *error = "not found in the working directory", false;
  std::vector<std::string> below = find_below(".", name, 2);
  if (below.empty()) return *error = "not found in the working directory or below it", false;
  if (below.size() > 1)
    return *error = "found more than once below the working directory (" + below[0] + ", " + below[1] + ")",
           false;
  if (!locate_in(place, below[0], found, error)) return false;
  found->shown = below[0];
  return true;
}

bool read_located(const ToolPlace& place, const Located& file, std::string* content, std::string* error) {
  qrb::UniqueFd fd;
  HostStatus read = open_read_in_place(place, file.path, &fd);
  if (read.ok()) read = read_open_file(fd.get(), max_file_bytes, content);
  return read.ok() || (*error = read.reason(), false);
}

// The module is mapped, not read: the patch reads it where it lies in the
// page cache.
bool map_located(const ToolPlace& place, const Located& file, MappedFile* content, FileLook* look,
                 std::string* error) {
  qrb::UniqueFd fd;
  HostStatus read = open_read_in_place(place, file.path, &fd);
  if (read.ok()) read = look_of_open_file(fd.get(), look);
  if (read.ok()) read = content->map(fd.get(), max_file_bytes);
  return read.ok() || (*error = read.reason(), false);
}

// The result goes into the module's replacement as it is checked; only a
// result that checks out is committed. The replacement is begun with the
// first stretch, so that a patch refused before it makes anything leaves
// the module's directory untouched.
class ReplacementSink : public ResultSink {
 public:
  ReplacementSink(const qrb::ResolvedPath& module, const FileLook& look) : module_(module), look_(look) {}
  bool take(std::string_view stretch) override { return begun() && ok_or_tell(file_.write(stretch), &why); }
  bool commit() { return begun() && ok_or_tell(file_.commit(), &why); }
  std::string why;

 private:
  bool begun() {
    if (!begun_) begun_ = ok_or_tell(file_.begin(module_, look_), &why);
    return begun_;
  }
  const qrb::ResolvedPath& module_;
  const FileLook& look_;
  StreamedReplacement file_;
  bool begun_ = false;
};

int fail(ToolOutput& err, const std::string& file, const std::string& why) {
  err << "qrbpatch: " << file << ": " << why << "\n";
  return 1;
}

bool load_digests(const Request& req, ModuleDigests* digests, std::string* file, std::string* error) {
  *file = req.digests;
  if (file->empty()) {
    // On a fix package, PATCH.EXE sits beside MODULE.SHA.
    std::string dir = own_program_directory();
    std::string entry = dir.empty() ? "" : find_entry_folded(dir, module_digests_name);
    if (entry.empty())
      return *error = "a BSDIFF40 patch carries no check of the module, and no " +
                      std::string(module_digests_name) + " beside qrbpatch" +
                      (dir.empty() ? "" : " (in " + dir + ")") + " gives its levels",
             false;
    *file = dir + "/" + entry;
  }
  std::string text;
  if (HostStatus read = read_file(*file, module_digests_max_bytes, &text); !read.ok())
    return *error = read.reason(), false;
  return decode_module_digests(text, digests, error);
}

// A BSDIFF40 file names neither level; the package's digest file gives both.
bool vouch_for_bsdiff40(const Request& req, PatchIdentity* id, ToolOutput& err, int* status) {
  ModuleDigests digests;
  std::string file, why;
  if (!load_digests(req, &digests, &file, &why))
    return *status = fail(err, file.empty() ? req.patch : file, why), false;
  const ModuleDigest* m = digests.find(name_of(req.module));
  if (m == nullptr)
    return *status = fail(err, file, "lists no module " + name_of(req.module) + ", so " + req.patch +
                                         " (BSDIFF40) cannot be checked"),
           false;
  if (m->new_size != id->target_size)
    return *status = fail(err, req.patch, "it makes " + std::to_string(id->target_size) + " bytes, but " +
                                              file + " gives the new level " + std::to_string(m->new_size)),
           false;
  *id = {true, m->base_size, m->base_sha256, m->new_size, m->new_sha256};
  return true;
}

// The module's digest, made at most once and only when a level check needs
// it.
class ModuleLevel {
 public:
  explicit ModuleLevel(std::string_view content) : content_(content) {}
  bool has_level(std::uint64_t size, const Sha256& digest) { return content_.size() == size && get() == digest; }
  const Sha256& get() {
    if (!made_) digest_ = sha256_of(content_), made_ = true;
    return digest_;
  }
  const Sha256* if_made() const { return made_ ? &digest_ : nullptr; }

 private:
  std::string_view content_;
  Sha256 digest_{};
  bool made_ = false;
};

}  // namespace

int run_qrbpatch(const std::vector<std::string>& args, ToolOutput& out, ToolOutput& err) {
  Request req;
  int status = parse(args, &req, out, err);
  if (status != 0) return status < 0 ? 0 : status;
  std::string why;
  ToolPlace place;
  if (HostStatus found = find_tool_place(&place); !found.ok()) return fail(err, ".", found.reason());
  Located patch_file, module_file;
  if (!locate(place, req.patch, false, &patch_file, &why)) return fail(err, req.patch, why);
  if (!locate(place, req.module, req.subdirs, &module_file, &why)) return fail(err, req.module, why);
  const std::string& module_path = module_file.shown;
  const std::string& patch_path = patch_file.shown;
  std::string patch;
  MappedFile mapped;
  FileLook look;
  if (!read_located(place, patch_file, &patch, &why)) return fail(err, patch_path, why);
  if (!map_located(place, module_file, &mapped, &look, &why)) return fail(err, module_path, why);
  std::string_view module = mapped.bytes();
  ModuleLevel module_digest(module);
  PatchIdentity id;
  PatchOutcome outcome = read_patch_identity(patch, &id);
  if (!outcome.ok()) return fail(err, patch_path, outcome.detail);
  bool bsdiff40 = is_bsdiff40(patch);
  if (bsdiff40 && !req.unchecked && !vouch_for_bsdiff40(req, &id, err, &status)) return status;
  if (id.checked && module_digest.has_level(id.target_size, id.target_sha256)) {
    if (!req.quiet) out << module_path << " is already at the new level\n";
    return 0;
  }
  // A QRB patch checks both levels itself; for a BSDIFF40 file the digest
  // file's levels are checked here.
  if (bsdiff40 && id.checked && !module_digest.has_level(id.source_size, id.source_sha256))
    return fail(err, module_path, "the module is not the level this patch applies to");
  if (!req.quiet) {
    out << "Patching " << module_path << " with " << patch_path << "\n";
    out.flush();
  }
  bool result_ok = false, written = false;
  {
    // The line ends before any message below, whether the patch took or not.
    ApplyProgress progress;
    std::unique_ptr<PolledProgressLine> line;
    std::uint64_t work = std::max<std::uint64_t>(module.size(), id.target_size);
    if (progress_wanted(req.quiet)) {
      line = std::make_unique<PolledProgressLine>(describe_applying("qrbpatch", &progress, id.target_size), work);
      progress.changed = [&line] { line->poll(); };
    }
    auto advance = [&](ApplyProgress::Stage stage) {
      progress.stage = stage;
      if (line) line->poll();
    };
    // The result is written beside the module while it is checked; the
    // replacement is committed only once the check holds.
    ReplacementSink sink(module_file.path, look);
    Sha256 result_digest{};
    // A QRB patch checks the module's level itself, with the digest made
    // above when there is one.
    StreamedApply with{module_digest.if_made(), &result_digest};
    outcome = apply_patch_streamed(module, patch, &sink, with, PatchLimits{}, &progress);
    if (outcome.fault == PatchFault::not_taken) why = sink.why;
    if (outcome.ok() && bsdiff40 && id.checked) advance(ApplyProgress::verifying);
    result_ok = outcome.ok() && (!bsdiff40 || !id.checked || result_digest == id.target_sha256);
    if (result_ok) {
      advance(ApplyProgress::writing);
      written = sink.commit();
      if (!written) why = sink.why;
      if (written) advance(ApplyProgress::done);
    }
  }
  if (outcome.fault == PatchFault::not_taken) return fail(err, module_path, why);
  if (!outcome.ok())
    return fail(err, outcome.fault == PatchFault::wrong_source ? module_path : patch_path, outcome.detail);
  if (!result_ok) return fail(err, patch_path, "damaged: the result is not the level this patch makes");
  if (!written) return fail(err, module_path, why);
  if (!req.quiet) out << module_path << " is at the new level\n";
  return 0;
}

}  // namespace qrb::tools
