/*
 * Makes a uniquely named directory on construction and removes it on destruction. The other
 * methods join their relative name to root_ and hand the work to host_files or the system calls.
 */
#include "temp_tree.h"

#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "host_files.h"

namespace qrb::support {

TempTree::TempTree(const std::string& prefix, const std::string& under) {
  std::string pattern = (under.empty() ? ::testing::TempDir() : under + "/") + prefix + ".XXXXXX";
  // mkdtemp replaces the X's in the string itself, so pattern holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << pattern << ": " << std::strerror(errno);
    return;
  }
  std::error_code ec;
  root_ = std::filesystem::canonical(pattern, ec).string();
  // Without this fallback a directory that exists but could not be resolved would leave root_
  // empty and never be removed.
  if (ec) root_ = pattern;
}

TempTree::~TempTree() {
  if (!root_.empty()) remove_host_tree(root_);
}

// Makes one level only; the parent must already be there.
void TempTree::make_dir(const std::string& rel) const { ::mkdir(path(rel).c_str(), 0755); }

void TempTree::put(const std::string& rel, const std::string& content) const {
  write_host_file(path(rel), content);
}

void TempTree::put_program(const std::string& rel, const std::string& content, unsigned mode) const {
  write_host_program(path(rel), content, mode);
}

std::string TempTree::get(const std::string& rel) const { return read_host_file(path(rel)); }

bool TempTree::exists(const std::string& rel) const { return host_exists(path(rel)); }

std::vector<std::string> TempTree::list(const std::string& rel) const {
  std::vector<std::string> names;
  // A directory that cannot be opened gives an empty list, just as an empty one does.
  if (DIR* dir = opendir(path(rel).c_str())) {
    while (struct dirent* e = readdir(dir))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace qrb::support
