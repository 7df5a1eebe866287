#include "common/tool_output.h"

namespace qrb::tools {

ToolOutput& ToolOutput::operator<<(std::string_view text) {
  if (stream_ == nullptr) {
    text_.append(text);
  } else {
    // A stream without a reader any more fails the write, and what it held
    // is dropped (closed_output.h); the exit status tells of the files alone.
    std::fwrite(text.data(), 1, text.size(), stream_);
  }
  return *this;
}

void ToolOutput::flush() {
  if (stream_ != nullptr) std::fflush(stream_);
}

}  // namespace qrb::tools
