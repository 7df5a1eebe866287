#pragma once

// A scoped host directory tree with its own drive table, and a fresh
// RealPlatform for every test so that the current drive, the current
// directories and the drive table start anew.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/real_platform.h"

namespace qrb::testing_support {

inline int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  return ::remove(path);
}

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

class RealPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tree_.root().empty());
    const char* old = std::getenv("QRB_DRIVES");
    if (old) saved_table_ = old;
    tree_.make_dir("c");
    tree_.make_dir("d");
    write_table("C: c\nD: d\n");
  }
  void TearDown() override {
    platform_.reset();
    if (saved_table_) setenv("QRB_DRIVES", saved_table_->c_str(), 1);
    else unsetenv("QRB_DRIVES");
  }

  void write_table(const std::string& text) {
    tree_.put("drives.tbl", text);
    setenv("QRB_DRIVES", tree_.path("drives.tbl").c_str(), 1);
  }
  RealPlatform& p() {
    if (!platform_) platform_ = std::make_unique<RealPlatform>(options_);
    return *platform_;
  }
  // The content of the file at `qrb_path` read through the platform; *rc is
  // the result of the open.
  std::string read_all(const std::string& qrb_path, int* rc) {
    std::unique_ptr<File> file;
    *rc = p().open_read(qrb_path, &file);
    std::string content;
    if (*rc != 0) return content;
    char buf[65536];
    std::size_t got = 0;
    while (file->read(buf, sizeof buf, &got) == 0 && got > 0) content.append(buf, got);
    return content;
  }

  TempTree tree_;
  RealPlatformOptions options_;
  std::unique_ptr<RealPlatform> platform_;
  std::optional<std::string> saved_table_;
};

}  // namespace qrb::testing_support
