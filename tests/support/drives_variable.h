#pragma once

// QRB_DRIVES for the tests that run the host's platform in their own
// process.
#include <cstdlib>
#include <optional>
#include <string>

namespace qrb::support {

// Points QRB_DRIVES at `table_path` while it lives, and puts back the value
// it had (or its absence) when it goes.
class DrivesVariable {
 public:
  explicit DrivesVariable(const std::string& table_path) {
    if (const char* old = std::getenv("QRB_DRIVES")) saved_ = old;
    setenv("QRB_DRIVES", table_path.c_str(), 1);
  }
  ~DrivesVariable() {
    if (saved_) setenv("QRB_DRIVES", saved_->c_str(), 1);
    else unsetenv("QRB_DRIVES");
  }
  DrivesVariable(const DrivesVariable&) = delete;
  DrivesVariable& operator=(const DrivesVariable&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace qrb::support
