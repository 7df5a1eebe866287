/*
 * Turns a command line into one of three actions: build a package from a description, print a
 * manifest, or check a package against a base tree. run_qrbpack has parse fill a Request and judge
 * the combination of options once the words are read, then starts one action, which can rely on
 * its operands being there. Results go to out, complaints to err, and the exit status is 0, 1 for
 * failed work or 2 for a wrong command line. Only the operands of a check pass through
 * host_operand, which can turn a drive-letter name into a host path.
 */
#include "pack/qrbpack_tool.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include "common/gnu_options.h"
#include "common/progress_line.h"
#include "common/tool_args.h"
#include "host/drive_table.h"
#include "host/host_files.h"
#include "host/real_platform.h"
#include "pack/pack_description.h"
#include "pack/package_build.h"
#include "pack/package_view.h"

namespace qrb::tools {
namespace {

constexpr std::size_t max_description_bytes = std::size_t{1} << 20;

constexpr const char* usage =
    "usage: qrbpack [-q] [--patch-tool=PATH] DESCRIPTION OUTDIR\n"
    "       qrbpack --show PATH\n"
    "       qrbpack --check [--diskette=BYTES] DIR BASE-TREE\n"
    "Builds a fix package from a description file, prints a package's manifest,\n"
    "or verifies that every patch of a package turns its base module into the\n"
    "new level; --diskette warns about a module that no empty diskette of BYTES\n"
    "bytes can take, and about a package whose files no such diskette holds.\n"
    "  --patch-tool=PATH  the qrbpatch copied as PATCH.EXE (default: the one\n"
    "                     beside qrbpack)\n"
    "  --show PATH        print the manifest of a package or of a module.log\n"
    "  --check            check the package DIR against the tree BASE-TREE\n"
    "  --diskette=BYTES   with --check: the size of an empty diskette\n"
    "  -q, --quiet        no progress line on a terminal\n"
    "  -h, --help         this text\n"
    "  -V, --version      the version\n"
    "Exit status: 0 done, 1 failed, 2 wrong command line.\n";

// Decimal digits only, above 0, within 64 bits.
bool parse_bytes(const std::string& text, std::uint64_t* bytes) {
  // Nineteen digits cannot overflow the sum below: the largest, 9999999999999999999, is still
  // under 2^64, about 1.8 * 10^19, so the loop needs no check per digit. Leading zeros count
  // toward the limit.
  if (text.empty() || text.size() > 19) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  *bytes = value;
  // Zero is refused because check_package takes a diskette size of 0 to mean that no diskette
  // checks are wanted.
  return value > 0;
}

// Stops at the first stage that fails, with a message that names the description. The comma
// operator lets one return statement both print that message and give status 1.
int build(const std::string& description, const std::string& out_dir, std::string patch_tool, bool quiet,
          std::ostream& out, std::ostream& err) {
  std::string text, why;
  if (!ok_or_tell(read_file(description, max_description_bytes, &text), &why))
    return err << "qrbpack: " << description << ": " << why << "\n", 1;
  PackDescription desc;
  if (!parse_description(text, directory_of(description), &desc, &why))
    return err << "qrbpack: " << description << ": " << why << "\n", 1;
  // Without --patch-tool, qrbpatch is taken from the directory of the running program, or from the
  // current directory when that one comes back empty.
  if (patch_tool.empty()) {
    std::string dir = own_program_directory();
    patch_tool = (dir.empty() ? std::string(".") : dir) + "/qrbpatch";
  }
  if (!build_package(desc, out_dir, patch_tool, out, &why, progress_wanted(quiet)))
    return err << "qrbpack: " << description << ": " << why << "\n", 1;
  return 0;
}

// What the command line asks for.
struct Request {
  bool show = false;
  std::string show_path;
  bool check = false;
  bool quiet = false;
  std::string patch_tool;
  // Kept apart from the byte count so that parse can tell that the option was given and refuse it
  // outside a check.
  bool diskette_given = false;
  std::uint64_t diskette_bytes = 0;
  std::vector<std::string> operands;
};

// Long-only options start at 256, above the character codes of 'q', 'h' and 'V', so that the two
// kinds cannot collide in the switch of parse.
enum Key { patch_tool_key = 256, show_key, check_key, diskette_key };

// An option with a short form returns that letter, so both spellings reach the same case. The row
// of zeros ends the table.
constexpr option long_options[] = {{"patch-tool", required_argument, nullptr, patch_tool_key},
                                   // --show PATH and --show=PATH: a mode, like --check, whose
                                   // PATH may also be joined to it.
                                   {"show", optional_argument, nullptr, show_key},
                                   {"check", no_argument, nullptr, check_key},
                                   {"diskette", required_argument, nullptr, diskette_key},
                                   {"quiet", no_argument, nullptr, 'q'},
                                   {"help", no_argument, nullptr, 'h'},
                                   {"version", no_argument, nullptr, 'V'},
                                   {nullptr, 0, nullptr, 0}};

// 0 when the words form a request, else the exit status to end with (-1:
// done already, status 0).
int parse(const std::vector<std::string>& args, Request* req, std::ostream& out, std::ostream& err) {
  if (asks_dos_help(args)) return out << usage, -1;
  // Gives 0 to go on, -1 when the help or the version has been printed, and 2 for a wrong command
  // line.
  auto handle = [&](int key, const char* value) -> int {
    switch (key) {
      case 'h':
        return out << usage, -1;
      case 'V':
        return out << version_line("qrbpack"), -1;
      case 'q':
        req->quiet = true;
        return 0;
      case patch_tool_key:
        req->patch_tool = value;
        return 0;
      case show_key:
        if (req->show) return err << "qrbpack: wrong command line (see --help)\n", 2;
        req->show = true;
        if (value != nullptr) req->show_path = value;
        return 0;
      case check_key:
        req->check = true;
        return 0;
      case diskette_key:
        req->diskette_given = true;
        if (!parse_bytes(value, &req->diskette_bytes))
          return err << "qrbpack: --diskette wants a number of bytes above 0, not \"" << value << "\"\n", 2;
        return 0;
    }
    return 2;
  };
  if (int status = parse_gnu_options("qrbpack", args, "qhV", long_options, handle, &req->operands, err))
    return status;
  // Each mode demands its exact number of operands. --show together with --check satisfies none of
  // the three conditions and ends as a wrong command line.
  bool checking = req->check && !req->show && req->operands.size() == 2;
  if (req->diskette_given && !checking) return err << "qrbpack: --diskette goes with --check only\n", 2;
  // An optional argument belongs to its option only when joined by "=", so the PATH of "--show
  // PATH" arrives as an operand and is moved here. With "--show=A B" the operand B stays, showing
  // becomes false and the command line is refused.
  if (req->show && req->show_path.empty() && req->operands.size() == 1) {
    req->show_path = req->operands[0];
    req->operands.clear();
  }
  bool showing = req->show && !req->check && !req->show_path.empty() && req->operands.empty();
  bool building = !req->show && !req->check && req->operands.size() == 2;
  if (!checking && !showing && !building) return err << "qrbpack: wrong command line (see --help)\n", 2;
  return 0;
}

}  // namespace

// --check reads host directories, while the installer and qrbadm plan name
// a package as a QRB path ("B:\FIXES"): such a name that is no host entry
// is looked up in the drive table, so that either form of the command that
// README.1ST gives works. An existing host entry of that name wins.
std::string host_operand(const std::string& operand) {
  // A letter and a colon in front mark the QRB form: "B:\FIXES" and "b:" have it, "/tmp/fixes"
  // does not.
  bool qrb_form = operand.size() >= 2 && operand[1] == ':' &&
                  ((operand[0] >= 'A' && operand[0] <= 'Z') || (operand[0] >= 'a' && operand[0] <= 'z'));
  std::error_code ec;
  // With the error_code argument, exists does not throw; a name that cannot be examined counts as
  // missing and goes on to the drive table.
  if (!qrb_form || std::filesystem::exists(operand, ec)) return operand;
  DriveTable table;
  std::string problem;
  // When the drive table cannot be loaded, its problem is dropped and the operand is used as
  // typed, which leaves the complaint to the check itself.
  if (!ok_or_tell(load_drive_table(std::getenv(drive_table_variable), &table), &problem)) return operand;
  RealPlatformOptions options;
  options.hint_out = -1;  // the line below says what was not found
  RealPlatform host(options);
  std::string name = host.host_name(operand);
  return name.empty() ? operand : name;
}

int run_qrbpack(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Request req;
  // A negative status means that the text asked for has been printed, which is a success to the
  // shell.
  if (int status = parse(args, &req, out, err); status != 0) return status < 0 ? 0 : status;
  std::string why;
  if (req.show) {
    if (show_manifest(req.show_path, out, &why)) return 0;
    return err << "qrbpack: " << why << "\n", 1;
  }
  if (req.check) {
    std::string dir = host_operand(req.operands[0]);
    std::string base = host_operand(req.operands[1]);
    if (check_package(dir, base, out, &why, req.diskette_bytes)) return 0;
    // The message names the operand as the user typed it, not the host path it may have been
    // turned into.
    err << "qrbpack: " << req.operands[0] << ": " << why << "\n";
    if (dir == req.operands[0] && req.operands[0].size() >= 2 && req.operands[0][1] == ':')
      err << "qrbpack: " << req.operands[0]
          << " is no host directory, nor a drive or directory of the drive table\n";
    return 1;
  }
  // With neither mode chosen, parse has made sure that there are exactly two operands, the
  // description and the output directory.
  return build(req.operands[0], req.operands[1], req.patch_tool, req.quiet, out, err);
}

}  // namespace qrb::tools
