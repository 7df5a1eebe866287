#pragma once

// Temporary directory trees and child processes, for the tests that work
// on the host: the host layer's, the contract tests' and the tools'.
#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qrb::support {

inline int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  return ::remove(path);
}

// A fresh directory under the test's temporary directory, removed with
// everything in it when the tree goes.
class TempTree {
 public:
  TempTree() {
    std::string pattern = ::testing::TempDir() + "qrbplatform.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr) root_ = buf.data();
  }
  ~TempTree() {
    if (!root_.empty()) nftw(root_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }
  void make_dir(const std::string& rel) const { ::mkdir(path(rel).c_str(), 0755); }
  void put(const std::string& rel, const std::string& content) const {
    std::ofstream(path(rel), std::ios::binary) << content;
  }
  std::string get(const std::string& rel) const {
    std::ifstream in(path(rel), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool exists(const std::string& rel) const {
    struct stat st;
    return lstat(path(rel).c_str(), &st) == 0;
  }
  // The names in directory `rel`, sorted.
  std::vector<std::string> list(const std::string& rel) const {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path(rel).c_str())) {
      while (struct dirent* e = readdir(dir))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
      closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string root_;
};

// Runs `body` in a child process with its standard output on a pipe and
// returns what it printed; *status is the child's wait status. A body that
// returns ends the child with status 99.
inline std::string run_in_child(const std::function<void()>& body, int* status) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 1);
    close(fds[1]);
    body();
    _exit(99);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  waitpid(pid, status, 0);
  return out;
}

}  // namespace qrb::support
