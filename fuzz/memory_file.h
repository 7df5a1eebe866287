#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec/result_codes.h"
#include "host/platform.h"

// A read-only File over bytes in memory. Each read hands out at most the
// next of `chunks` (cycling; all at once when empty), so that a reader meets
// every way the stored bytes can be split between reads.
namespace qrb_fuzz {

class MemoryFile : public qrb::File {
 public:
  MemoryFile(std::string bytes, std::vector<std::size_t> chunks)
      : bytes_(std::move(bytes)), chunks_(std::move(chunks)) {}

  int read(void* buf, std::size_t n, std::size_t* got) override {
    std::size_t limit = n;
    if (!chunks_.empty()) limit = std::min(limit, chunks_[next_++ % chunks_.size()]);
    *got = std::min(limit, bytes_.size() - pos_);
    std::memcpy(buf, bytes_.data() + pos_, *got);
    pos_ += *got;
    return qrb::rc_ok;
  }
  int write(const void*, std::size_t) override { return qrb::rc_access_denied; }
  int size(std::uint64_t* bytes) override {
    *bytes = bytes_.size();
    return qrb::rc_ok;
  }
  int commit() override { return qrb::rc_invalid_function; }

 private:
  std::string bytes_;
  std::vector<std::size_t> chunks_;
  std::size_t next_ = 0;
  std::size_t pos_ = 0;
};

}  // namespace qrb_fuzz
