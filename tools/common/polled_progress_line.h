#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The progress line of work that reports its own steps: the same line as
// ProgressLine (progress_line.h) shows, drawn by the working thread each time
// the work calls poll(), so that the program needs no thread of its own. The
// patch tool shows its progress so: a thread links the C library's thread
// and resolver support into a static program, some 90 KB, and PATCH.EXE
// travels on every fix diskette.
namespace qrb::tools {

// Work of this many bytes or more shows its progress from the start; less
// shows it only once it has taken a second, so that quick runs stay silent.
constexpr std::uint64_t large_work_bytes = std::uint64_t{4} << 20;

// True when progress is to be shown: not turned off and standard error a
// terminal.
bool progress_wanted(bool quiet);

// Writes `text` over the line that standard error's cursor is on, blanking
// what a longer text before left there; *width is the longest text shown.
void redraw_progress_line(std::string_view text, std::size_t* width);

class PolledProgressLine {
 public:
  // `describe` gives the text of the line ("qrbpatch: applying  42%").
  PolledProgressLine(std::function<std::string()> describe, std::uint64_t work_bytes);
  ~PolledProgressLine();  // shows the last state and ends the line, when shown
  PolledProgressLine(const PolledProgressLine&) = delete;
  PolledProgressLine& operator=(const PolledProgressLine&) = delete;

  // Redraws the line when it is due: five times a second once shown.
  void poll();

 private:
  void show();

  std::function<std::string()> describe_;
  bool at_once_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point shown_at_;
  bool shown_ = false;
  std::size_t width_ = 0;
};

}  // namespace qrb::tools
