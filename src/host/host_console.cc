#include "host/host_console.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qrb {
namespace {

constexpr std::size_t input_chunk_bytes = 1 << 16;
// Output is written out once this much is buffered, so that a long listing
// does not pile up in memory.
constexpr std::size_t output_flush_bytes = 1 << 16;

void write_all(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

HostConsole::HostConsole(int in_fd, int out_fd)
    : in_fd_(in_fd), out_fd_(out_fd), in_(input_chunk_bytes) {}

HostConsole::~HostConsole() { flush(); }

// A text as large as the buffer itself (a batch of a long listing) goes out
// as it is, after what was buffered before it: copying it into the buffer
// first would only double the work.
void HostConsole::write(std::string_view text) {
  if (text.size() >= output_flush_bytes) {
    flush();
    write_all(out_fd_, text);
    return;
  }
  out_.append(text);
  if (out_.size() >= output_flush_bytes) flush();
}

void HostConsole::flush() {
  write_all(out_fd_, out_);
  out_.clear();
}

// Reads the next chunk once the buffer is used up. What was shown must be
// on the screen before the user is expected to answer it.
bool HostConsole::fill() {
  if (in_pos_ < in_end_) return true;
  flush();
  in_pos_ = in_end_ = 0;
  for (;;) {
    ssize_t n = ::read(in_fd_, in_.data(), in_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    in_end_ = static_cast<std::size_t>(n);
    return true;
  }
}

int HostConsole::read_char() {
  flush();
  if (!fill()) return -1;
  auto c = static_cast<unsigned char>(in_[in_pos_++]);
  last_was_newline_ = c == '\n';
  return c;
}

bool HostConsole::read_line(std::string* line) {
  flush();
  line->clear();
  bool any = false;
  while (fill()) {
    any = true;
    const char* start = in_.data() + in_pos_;
    std::size_t available = in_end_ - in_pos_;
    const void* newline = std::memchr(start, '\n', available);
    std::size_t take = newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - start)
                               : available;
    line->append(start, take);
    in_pos_ += take;
    if (newline) {
      ++in_pos_;
      last_was_newline_ = true;
      return true;
    }
    last_was_newline_ = false;
  }
  return any;
}

void HostConsole::drop_rest_of_line() {
  while (fill()) {
    const char* start = in_.data() + in_pos_;
    const void* newline = std::memchr(start, '\n', in_end_ - in_pos_);
    if (newline) {
      in_pos_ += static_cast<std::size_t>(static_cast<const char*>(newline) - start) + 1;
      break;
    }
    in_pos_ = in_end_;
  }
  last_was_newline_ = true;
}

void HostConsole::discard_pending_input() {
  flush();
  if (isatty(in_fd_)) {
    tcflush(in_fd_, TCIFLUSH);
    in_pos_ = in_end_ = 0;
    last_was_newline_ = true;
    return;
  }
  if (!last_was_newline_) drop_rest_of_line();
}

}  // namespace qrb
