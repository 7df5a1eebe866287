#include "patch/qrbdiff_tool.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>

#include "common/tool_args.h"
#include "host/host_files.h"
#include "patch/diff_scan.h"
#include "patch/patch_make.h"

namespace qrb::tools {
namespace {

constexpr std::size_t max_old_bytes = std::size_t{1} << 31;

constexpr const char* usage =
    "usage: qrbdiff [--format=qrb|bsdiff40] [--threads=N] [--quiet] OLD NEW PATCH\n"
    "Writes to PATCH a patch that turns OLD into NEW: a QRB patch, which checks\n"
    "the module it is applied to and its result, or a BSDIFF40 file.\n";

struct Request {
  MakeOptions options;
  bool quiet = false;
  std::vector<std::string> files;
};

int parse(const std::vector<std::string>& args, Request* req, std::ostream& out, std::ostream& err) {
  for (const std::string& word : args) {
    if (is_help(word)) return out << usage, -1;
    if (is_version(word)) return out << version_line("qrbdiff"), -1;
    if (word == "--format=qrb") {
      req->options.kind = PatchKind::qrb;
    } else if (word == "--format=bsdiff40") {
      req->options.kind = PatchKind::bsdiff40;
    } else if (word.rfind("--threads=", 0) == 0) {
      int n = std::atoi(word.c_str() + 10);
      if (n < 1 || n > 64) return err << "qrbdiff: --threads wants 1 to 64\n", 2;
      req->options.threads = static_cast<unsigned>(n);
    } else if (word == "--quiet" || word == "-q") {
      req->quiet = true;
    } else if (word.size() > 1 && word[0] == '-') {
      return err << "qrbdiff: unknown option " << word << "\n", 2;
    } else {
      req->files.push_back(word);
    }
  }
  if (req->files.size() != 3) return err << "qrbdiff: give OLD, NEW and PATCH (see --help)\n", 2;
  return 0;
}

// Shows the stage and the share of the new file matched, on one terminal
// line, from the first second on; quick runs show nothing.
class ProgressLine {
 public:
  ProgressLine(MakeProgress* progress, std::uint64_t total)
      : progress_(progress), total_(total), thread_([this] { run(); }) {}
  ~ProgressLine() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
    if (shown_) std::fprintf(stderr, "\r%-40s\r", "");
  }

 private:
  void run() {
    std::unique_lock<std::mutex> hold(lock_);
    if (wake_.wait_for(hold, std::chrono::seconds(1), [this] { return stop_; })) return;
    while (!stop_) {
      show();
      wake_.wait_for(hold, std::chrono::milliseconds(200), [this] { return stop_; });
    }
  }
  void show() {
    static const char* const names[] = {"reading", "indexing", "matching", "compressing", "done"};
    int stage = progress_->stage;
    if (stage == MakeProgress::matching && total_ > 0)
      std::fprintf(stderr, "\rqrbdiff: matching %3d%%   ",
                   static_cast<int>(100 * progress_->scanned / total_));
    else
      std::fprintf(stderr, "\rqrbdiff: %-12s   ", names[stage]);
    std::fflush(stderr);
    shown_ = true;
  }

  MakeProgress* progress_;
  std::uint64_t total_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool shown_ = false;
  std::thread thread_;
};

int fail(std::ostream& err, const std::string& file, const std::string& why) {
  err << "qrbdiff: " << file << ": " << why << "\n";
  return 1;
}

}  // namespace

int run_qrbdiff(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Request req;
  int status = parse(args, &req, out, err);
  if (status != 0) return status < 0 ? 0 : status;
  const std::string& old_path = req.files[0];
  const std::string& new_path = req.files[1];
  const std::string& patch_path = req.files[2];
  std::string old, why, patch;
  if (!read_file(old_path, max_old_bytes, &old, &why)) return fail(err, old_path, why);
  qrb::UniqueFd fd;
  std::uint64_t new_size = 0;
  if (!open_regular(new_path, &fd, &new_size, &why)) return fail(err, new_path, why);
  FileSource new_file(fd.get(), new_size);
  MakeProgress progress;
  req.options.progress = &progress;
  bool made;
  {
    bool show = !req.quiet && error_output_is_terminal();
    std::unique_ptr<ProgressLine> line =
        show ? std::make_unique<ProgressLine>(&progress, new_file.size()) : nullptr;
    made = make_patch(old, new_file, req.options, &patch, &why);
  }
  if (!made) return fail(err, new_path, why);
  if (!replace_file(patch_path, patch, FileLook{}, &why)) return fail(err, patch_path, why);
  return 0;
}

}  // namespace qrb::tools
