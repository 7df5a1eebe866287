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
#include "temp_tree.h"

namespace qrb::testing_support {

using support::run_in_child;
using support::TempTree;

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
