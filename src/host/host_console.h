#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The console on the host's standard input and output. Output is buffered
// and written out before every read, on flush() and when the console goes
// away. Input is read with the console's own buffer, so that what counts as
// pending input is known exactly:
// - on a terminal, input comes a line at a time; discarding drops what the
//   terminal holds and what the console has buffered;
// - on a pipe or a file, pending input is the rest of the line already
//   begun: discarding drops up to and including the next newline when the
//   last byte read was not a newline, and nothing otherwise.
namespace qrb {

class HostConsole {
 public:
  HostConsole(int in_fd, int out_fd);
  ~HostConsole();
  HostConsole(const HostConsole&) = delete;
  HostConsole& operator=(const HostConsole&) = delete;

  void write(std::string_view text);
  // Writes what is buffered. A closed or failing output drops it: there is
  // nobody left to tell.
  void flush();
  // One byte (0 to 255), or -1 at the end of input or on a read error.
  int read_char();
  // One line without its newline; false at the end of input with nothing
  // read. A last line without a newline is still a line.
  bool read_line(std::string* line);
  void discard_pending_input();

 private:
  bool fill();
  void drop_rest_of_line();

  int in_fd_;
  int out_fd_;
  std::string out_;
  std::vector<char> in_;
  std::size_t in_pos_ = 0;
  std::size_t in_end_ = 0;
  bool last_was_newline_ = true;
};

}  // namespace qrb
