#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// Where the patch tool and the attribute tool write their messages: one of
// the process's standard streams, through stdio's buffer as the rest of the
// tools' output (the progress line) goes, or a string that a test reads
// back. These two tools are copied onto every fix package and system, so
// they write through this rather than through iostreams, whose locale
// machinery would be most of their size.
namespace qrb::tools {

class ToolOutput {
 public:
  // Writes to `stream` (stdout or stderr), buffered as stdio buffers it.
  explicit ToolOutput(std::FILE* stream) : stream_(stream) {}
  // Keeps what is written, for text().
  ToolOutput() = default;
  ToolOutput(const ToolOutput&) = delete;
  ToolOutput& operator=(const ToolOutput&) = delete;

  ToolOutput& operator<<(std::string_view text);
  // Hands what is buffered to the host, so that it comes before what
  // another stream shows next.
  void flush();

  const std::string& text() const { return text_; }

 private:
  std::FILE* stream_ = nullptr;
  std::string text_;
};

}  // namespace qrb::tools
