#include "patch/qrbpatch_tool.h"

#include <sys/stat.h>

#include <ostream>

#include "common/host_files.h"
#include "common/tool_args.h"
#include "patch/patch_apply.h"

namespace qrb::tools {
namespace {

constexpr std::size_t max_file_bytes = std::size_t{1} << 30;

constexpr const char* usage =
    "usage: qrbpatch [/Q] [/NOP] [/NOSUBDIRSEARCH] -f:MODULE PATCHFILE\n"
    "Brings MODULE to the level that PATCHFILE (a QRB patch or a BSDIFF40 file)\n"
    "makes. Names are matched with letter case folded.\n"
    "  /Q               no progress messages\n"
    "  /NOP             never ask anything (qrbpatch asks nothing in any case)\n"
    "  /NOSUBDIRSEARCH  look for MODULE in the working directory only\n"
    "Exit status: 0 the module is at the new level, 1 it is not (and is\n"
    "unchanged), 2 wrong command line.\n";

struct Request {
  bool quiet = false;
  bool subdirs = true;
  std::string module;
  std::string patch;
};

bool has_separator(const std::string& name) { return name.find_first_of("/\\") != std::string::npos; }

// 0 when the words form a request, else the exit status to end with.
int parse(const std::vector<std::string>& args, Request* req, std::ostream& out, std::ostream& err) {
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

bool is_regular(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The host path of a name given on the command line, or "" with *error set.
std::string locate(const std::string& name, bool subdirs, std::string* error) {
  if (has_separator(name)) {
    std::string path = resolve_folded_path(name);
    if (!is_regular(path)) *error = "not found";
    return is_regular(path) ? path : "";
  }
  std::string entry = find_entry_folded(".", name);
  if (!entry.empty() && is_regular(entry)) return entry;
  if (!subdirs) return *error = "not found in the working directory", "";
  std::vector<std::string> below = find_below(".", name, 2);
  if (below.size() == 1) return below[0];
  if (below.empty()) return *error = "not found in the working directory or below it", "";
  *error = "found more than once below the working directory (" + below[0] + ", " + below[1] + ")";
  return "";
}

int fail(std::ostream& err, const std::string& file, const std::string& why) {
  err << "qrbpatch: " << file << ": " << why << "\n";
  return 1;
}

bool at_target(const PatchIdentity& id, const std::string& module) {
  return id.checked && module.size() == id.target_size && sha256_of(module) == id.target_sha256;
}

}  // namespace

int run_qrbpatch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Request req;
  int status = parse(args, &req, out, err);
  if (status != 0) return status < 0 ? 0 : status;
  std::string why;
  std::string patch_path = locate(req.patch, false, &why);
  if (patch_path.empty()) return fail(err, req.patch, why);
  std::string module_path = locate(req.module, req.subdirs, &why);
  if (module_path.empty()) return fail(err, req.module, why);
  std::string patch, module, result;
  FileLook look;
  if (!read_file(patch_path, max_file_bytes, &patch, &why)) return fail(err, patch_path, why);
  if (!look_of(module_path, &look, &why) || !read_file(module_path, max_file_bytes, &module, &why))
    return fail(err, module_path, why);
  PatchIdentity id;
  PatchOutcome outcome = read_patch_identity(patch, &id);
  if (!outcome.ok()) return fail(err, patch_path, outcome.detail);
  if (at_target(id, module)) {
    if (!req.quiet) out << module_path << " is already at the new level\n";
    return 0;
  }
  if (!req.quiet) out << "Patching " << module_path << " with " << patch_path << "\n" << std::flush;
  outcome = apply_patch(module, patch, &result);
  if (!outcome.ok())
    return fail(err, outcome.fault == PatchFault::wrong_source ? module_path : patch_path, outcome.detail);
  if (!replace_file(module_path, result, look, &why)) return fail(err, module_path, why);
  if (!req.quiet) out << module_path << " is at the new level\n";
  return 0;
}

}  // namespace qrb::tools
