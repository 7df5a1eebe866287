#include "pack/qrbpack_tool.h"

#include <climits>
#include <cstdint>
#include <ostream>

#include "common/tool_args.h"
#include "host/host_files.h"
#include "pack/pack_description.h"
#include "pack/package_build.h"
#include "pack/package_view.h"

namespace qrb::tools {
namespace {

constexpr std::size_t max_description_bytes = std::size_t{1} << 20;

constexpr const char* usage =
    "usage: qrbpack [--patch-tool=PATH] DESCRIPTION OUTDIR\n"
    "       qrbpack --show PATH\n"
    "       qrbpack --check [--diskette=BYTES] DIR BASE-TREE\n"
    "Builds a fix package from a description file, prints a package's manifest,\n"
    "or verifies that every patch of a package turns its base module into the\n"
    "new level; --diskette warns about a module that no empty diskette of BYTES\n"
    "bytes can take.\n";

// Decimal digits only, above 0, within 64 bits.
bool parse_bytes(const std::string& text, std::uint64_t* bytes) {
  if (text.empty() || text.size() > 19) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  *bytes = value;
  return value > 0;
}

int build(const std::string& description, const std::string& out_dir, std::string patch_tool,
          std::ostream& out, std::ostream& err) {
  std::string text, why;
  if (!read_file(description, max_description_bytes, &text, &why))
    return err << "qrbpack: " << description << ": " << why << "\n", 1;
  PackDescription desc;
  if (!parse_description(text, directory_of(description), &desc, &why))
    return err << "qrbpack: " << description << ": " << why << "\n", 1;
  if (patch_tool.empty()) {
    std::string dir = own_program_directory();
    patch_tool = (dir.empty() ? std::string(".") : dir) + "/qrbpatch";
  }
  if (!build_package(desc, out_dir, patch_tool, out, &why))
    return err << "qrbpack: " << description << ": " << why << "\n", 1;
  return 0;
}

}  // namespace

int run_qrbpack(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::vector<std::string> words;
  std::string patch_tool;
  std::uint64_t diskette_bytes = 0;
  bool diskette_given = false;
  for (const std::string& word : args) {
    if (is_help(word)) return out << usage, 0;
    if (is_version(word)) return out << version_line("qrbpack"), 0;
    if (word.rfind("--patch-tool=", 0) == 0) {
      patch_tool = word.substr(13);
    } else if (word.rfind("--diskette=", 0) == 0) {
      diskette_given = true;
      if (!parse_bytes(word.substr(11), &diskette_bytes))
        return err << "qrbpack: --diskette wants a number of bytes above 0, not \""
                   << word.substr(11) << "\"\n",
               2;
    } else {
      words.push_back(word);
    }
  }
  bool checking = words.size() == 3 && words[0] == "--check";
  if (diskette_given && !checking) {
    err << "qrbpack: --diskette goes with --check only\n";
    return 2;
  }
  std::string why;
  if (words.size() == 2 && words[0] == "--show") {
    if (show_manifest(words[1], out, &why)) return 0;
    return err << "qrbpack: " << why << "\n", 1;
  }
  if (checking) {
    if (check_package(words[1], words[2], out, &why, diskette_bytes)) return 0;
    return err << "qrbpack: " << words[1] << ": " << why << "\n", 1;
  }
  if (words.size() == 2 && words[0].rfind("--", 0) != 0) return build(words[0], words[1], patch_tool, out, err);
  err << "qrbpack: wrong command line (see --help)\n";
  return 2;
}

}  // namespace qrb::tools
