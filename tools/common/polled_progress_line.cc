/*
 * Draws one line on standard error from the thread that does the work. poll() decides by the clock
 * whether show() is due, and the destructor draws the final state and a newline if anything was
 * shown.
 */
#include "common/polled_progress_line.h"

#include <cstdio>

#include "host/host_files.h"

namespace qrb::tools {

bool progress_wanted(bool quiet) { return !quiet && error_output_is_terminal(); }

void redraw_progress_line(std::string_view text, std::size_t* width) {
  // After a text of 20 characters, one of 15 is followed by 5 blanks, so no old tail stays. *width
  // never shrinks.
  std::size_t pad = *width > text.size() ? *width - text.size() : 0;
  if (text.size() > *width) *width = text.size();
  std::fprintf(stderr, "\r%.*s%*s", static_cast<int>(text.size()), text.data(), static_cast<int>(pad), "");
  std::fflush(stderr);
}

PolledProgressLine::PolledProgressLine(std::function<std::string()> describe, std::uint64_t work_bytes)
    : describe_(std::move(describe)),
      at_once_(work_bytes >= large_work_bytes),
      start_(std::chrono::steady_clock::now()) {
  if (at_once_) show();
}

PolledProgressLine::~PolledProgressLine() {
  if (shown_) {
    show();
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
}

void PolledProgressLine::poll() {
  auto now = std::chrono::steady_clock::now();
  if (!shown_ && now - start_ < std::chrono::seconds(1)) return;
  if (shown_ && now - shown_at_ < std::chrono::milliseconds(200)) return;
  show();
}

void PolledProgressLine::show() {
  redraw_progress_line(describe_(), &width_);
  shown_at_ = std::chrono::steady_clock::now();
  shown_ = true;
}

}  // namespace qrb::tools
