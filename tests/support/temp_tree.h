#pragma once

// Temporary directory trees for the tests that work on the host: the host
// layer's, the contract tests', the tools' and the end-to-end sandboxes.
#include <string>
#include <vector>

#include "child_process.h"

namespace qrb::support {

// A fresh directory `prefix`.XXXXXX under `under`, or under the test's
// temporary directory ($TEST_TMPDIR, $TMPDIR or /tmp) when that is "",
// removed with everything in it when the tree goes, even what a test made
// read-only or immutable. The test fails when it cannot be made.
class TempTree {
 public:
  explicit TempTree(const std::string& prefix = "qrbplatform", const std::string& under = "");
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  // The tree's directory, resolved (no symbolic link on the way); "" when
  // it could not be made.
  const std::string& root() const { return root_; }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }
  void make_dir(const std::string& rel) const;
  // Writes the file, making the directories on the way.
  void put(const std::string& rel, const std::string& content) const;
  // The same with mode `mode`: a program that a test runs.
  void put_program(const std::string& rel, const std::string& content, unsigned mode = 0755) const;
  std::string get(const std::string& rel) const;
  bool exists(const std::string& rel) const;
  // The names in directory `rel`, sorted.
  std::vector<std::string> list(const std::string& rel) const;

 private:
  std::string root_;
};

}  // namespace qrb::support
