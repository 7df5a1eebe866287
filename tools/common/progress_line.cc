/*
 * Draws the line from a separate thread, which waits on a condition variable between redraws so
 * that the destructor can wake and end it without delay.
 */
#include "common/progress_line.h"

#include <chrono>
#include <cstdio>

namespace qrb::tools {

// thread_ is declared last, so the members that run() uses are set up before the thread starts.
ProgressLine::ProgressLine(std::function<std::string()> describe, std::uint64_t work_bytes)
    : describe_(std::move(describe)), at_once_(work_bytes >= large_work_bytes), thread_([this] { run(); }) {}

ProgressLine::~ProgressLine() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
  // After the join no other thread touches these members, so no lock is needed.
  if (shown_) {
    show();
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
}

void ProgressLine::run() {
  std::unique_lock<std::mutex> hold(lock_);
  if (!at_once_ && wake_.wait_for(hold, std::chrono::seconds(1), [this] { return stop_; })) return;
  while (!stop_) {
    show();
    wake_.wait_for(hold, std::chrono::milliseconds(200), [this] { return stop_; });
  }
}

void ProgressLine::show() {
  redraw_progress_line(describe_(), &width_);
  shown_ = true;
}

}  // namespace qrb::tools
