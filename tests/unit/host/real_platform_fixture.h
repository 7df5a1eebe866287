#pragma once

// A scoped host directory tree with its own drive table, and a fresh
// RealPlatform for every test so that the current drive, the current
// directories and the drive table start anew.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "child_process.h"
#include "drives_variable.h"
#include "host/real_platform.h"
#include "platform_reads.h"
#include "temp_tree.h"

namespace qrb::testing_support {

using support::run_in_child;
using support::TempTree;

class RealPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tree_.root().empty());
    tree_.make_dir("c");
    tree_.make_dir("d");
    write_table("C: c\nD: d\n");
  }
  void TearDown() override { platform_.reset(); }

  void write_table(const std::string& text) { tree_.put("drives.tbl", text); }
  RealPlatform& p() {
    if (!platform_) platform_ = std::make_unique<RealPlatform>(options_);
    return *platform_;
  }
  // The content of the file at `qrb_path` read through the platform; *rc is
  // the result of the open.
  std::string read_all(const std::string& qrb_path, int* rc) {
    return support::read_through(p(), qrb_path, rc);
  }

  TempTree tree_;
  support::DrivesVariable drives_variable_{tree_.path("drives.tbl")};
  RealPlatformOptions options_;
  std::unique_ptr<RealPlatform> platform_;
};

}  // namespace qrb::testing_support
