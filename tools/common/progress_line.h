#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "common/polled_progress_line.h"

// A progress display for long work: one line on a terminal's standard
// error, rewritten in place with '\r' and ended with a newline when the work
// is over. It is shown only when standard error is a terminal, so that a
// log, a pipe or a caller that reads the tool's output sees nothing of it.
namespace qrb::tools {

// The line is redrawn on a thread of its own, for work that does not report
// its steps (large_work_bytes and progress_wanted are in
// polled_progress_line.h).
class ProgressLine {
 public:
  // `describe` gives the text of the line ("qrbdiff: matching  42%"); it is
  // called on another thread, so it reads only what may be read from there.
  ProgressLine(std::function<std::string()> describe, std::uint64_t work_bytes);
  ~ProgressLine();  // shows the last state and ends the line, when shown
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

 private:
  void run();
  void show();

  std::function<std::string()> describe_;
  bool at_once_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool shown_ = false;
  std::size_t width_ = 0;  // of the longest text shown, to blank it out
  std::thread thread_;
};

}  // namespace qrb::tools
