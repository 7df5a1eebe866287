/*
 * Turns a command line into a patch file in one pass. The words are parsed into a Request, the old
 * file is read whole, and the new file is offered to make_patch as a ByteSource, either over an
 * open descriptor or over bytes in memory. The patch is built in a string and reaches the disk
 * only in the last step, so a failure before that never touches PATCH. Statuses travel as plain
 * ints, and a negative one from parse means the run is over and succeeded.
 */
#include "patch/qrbdiff_tool.h"


#include <cerrno>
#include <memory>
#include <ostream>

#include "common/gnu_options.h"
#include "common/progress_line.h"
#include "common/tool_args.h"
#include "host/host_files.h"
#include "patch/diff_scan.h"
#include "patch/patch_make.h"
#include "patch/patch_progress.h"

namespace qrb::tools {
namespace {

constexpr std::size_t max_old_bytes = std::size_t{1} << 31;
// Bounds only the read of a new file that is held whole; one scanned through its descriptor is not
// measured against it.
constexpr std::size_t max_new_bytes = std::size_t{1} << 32;

constexpr const char* usage =
    "usage: qrbdiff [-q] [-t N] [--format=qrb|bsdiff40] OLD NEW PATCH\n"
    "Writes to PATCH a patch that turns OLD into NEW: a QRB patch, which checks\n"
    "the module it is applied to and its result, or a BSDIFF40 file.\n"
    "  -f, --format=FORMAT  qrb (the default) or bsdiff40\n"
    "  -t, --threads=N      match with N threads, 1 to 64 (default: up to 8);\n"
    "                       the patch is the same at any number\n"
    "  -q, --quiet          no progress line on a terminal\n"
    "  -h, --help           this text\n"
    "  -V, --version        the version\n"
    "Exit status: 0 the patch is written, 1 it is not, 2 wrong command line.\n";

struct Request {
  MakeOptions options;
  bool quiet = false;
  // OLD, NEW and PATCH in that order; parse returns 0 only when there are exactly three.
  std::vector<std::string> files;
};

// Decimal digits only, no sign, no blank: "--threads=4x" is a mistake, not 4.
bool parse_count(const char* text, int low, int high, int* value) {
  long n = 0;
  if (*text == '\0') return false;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    n = n * 10 + (*c - '0');
    // Checked after each digit, so n cannot overflow however long the text: with high 64, "100"
    // goes 1, 10, 100 and is refused there.
    if (n > high) return false;
  }
  *value = static_cast<int>(n);
  return n >= low;
}

constexpr option long_options[] = {
    {"format", required_argument, nullptr, 'f'}, {"threads", required_argument, nullptr, 't'},
    {"quiet", no_argument, nullptr, 'q'},        {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},      {nullptr, 0, nullptr, 0}};

// Returns 0 to go on, 2 for a wrong command line, and -1 when the help or version text was the
// whole job. The returns use the comma operator: the output or assignment happens first, the
// number after it is the result.
int parse(const std::vector<std::string>& args, Request* req, std::ostream& out, std::ostream& err) {
  if (asks_dos_help(args)) return out << usage, -1;
  auto handle = [&](int key, const char* value) -> int {
    // A string_view must not be built from a null pointer, and options without an argument may
    // bring one.
    std::string_view text = value != nullptr ? value : "";
    int threads = 0;
    switch (key) {
      case 'h':
        return out << usage, -1;
      case 'V':
        return out << version_line("qrbdiff"), -1;
      case 'q':
        req->quiet = true;
        return 0;
      case 'f':
        if (text == "qrb") return req->options.kind = PatchKind::qrb, 0;
        if (text == "bsdiff40") return req->options.kind = PatchKind::bsdiff40, 0;
        return err << "qrbdiff: --format wants qrb or bsdiff40, not \"" << text << "\"\n", 2;
      case 't':
        if (!parse_count(value, 1, 64, &threads)) return err << "qrbdiff: --threads wants 1 to 64\n", 2;
        req->options.threads = static_cast<unsigned>(threads);
        return 0;
    }
    return 2;
  };
  if (int status = parse_gnu_options("qrbdiff", args, "f:t:qhV", long_options, handle, &req->files, err))
    return status;
  if (req->files.size() != 3) return err << "qrbdiff: give OLD, NEW and PATCH (see --help)\n", 2;
  return 0;
}

int fail(std::ostream& err, const std::string& file, const std::string& why) {
  err << "qrbdiff: " << file << ": " << why << "\n";
  return 1;
}

}  // namespace

int run_qrbdiff(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Request req;
  int status = parse(args, &req, out, err);
  // Help and version end with exit status 0, not -1.
  if (status != 0) return status < 0 ? 0 : status;
  const std::string& old_path = req.files[0];
  const std::string& new_path = req.files[1];
  const std::string& patch_path = req.files[2];
  std::string old, why, patch;
  if (HostStatus read = read_file(old_path, max_old_bytes, &old); !read.ok())
    return fail(err, old_path, read.reason());
  // Declared before new_on_disk, which is given the bare descriptor, so it is still open for as
  // long as that source exists.
  qrb::UniqueFd fd;
  std::uint64_t new_size = 0;
  if (HostStatus opened = open_regular(new_path, &fd, &new_size); !opened.ok())
    return fail(err, new_path, opened.reason());
  // From the size where segments first take long matches the new file is
  // held whole: a segment that one match runs through is then scanned on
  // from the match's start in place, not read again from there.
  std::string new_bytes;
  bool held = old.size() >= req.options.long_matches_from;
  if (held) {
    if (HostStatus read = read_file(new_path, max_new_bytes, &new_bytes); !read.ok())
      return fail(err, new_path, read.reason());
  }
  FileSource new_on_disk(fd.get(), new_size);
  MemorySource new_in_memory(new_bytes);
  // The cast gives both arms the common base type; the reference then binds to one of the two
  // sources without copying it.
  const ByteSource& new_file = held ? static_cast<const ByteSource&>(new_in_memory) : new_on_disk;
  MakeProgress progress;
  req.options.progress = &progress;
  bool made;
  {
    // The line holds a pointer to progress and ends with this block, before fail can write its
    // message.
    std::unique_ptr<ProgressLine> line;
    if (progress_wanted(req.quiet))
      line = std::make_unique<ProgressLine>(describe_making("qrbdiff", &progress, new_file.size()),
                                            new_file.size());
    made = make_patch(old, new_file, req.options, &patch, &why);
  }
  if (!made) return fail(err, new_path, why);
  if (HostStatus written = replace_file(patch_path, patch, FileLook{}); !written.ok())
    return fail(err, patch_path, written.reason());
  return 0;
}

}  // namespace qrb::tools
