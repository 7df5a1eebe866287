#include "common/tool_output.h"

namespace qrb::tools {

ToolOutput& ToolOutput::operator<<(std::string_view text) {
  // A stream that has no reader any more drops the text (closed_output.h).
  if (stream_ == nullptr)
    text_.append(text);
  else
    std::fwrite(text.data(), 1, text.size(), stream_);
  return *this;
}

void ToolOutput::flush() {
  if (stream_ != nullptr) std::fflush(stream_);
}

}  // namespace qrb::tools
