// A power loss on a real kernel: the target and the archive disk on ext2,
// a file system that journals nothing, in a loop device. Right after a
// first fix, a re-fix or a back-out has ended well, the image file holds
// what the kernel has written to the device so far, which is what the disk
// would hold if the power went then. The copy, repaired by e2fsck as a boot would do,
// must hold every file of the run with its content and attributes.
//
// It needs root, loop devices, mount and e2fsprogs; where any is missing
// the test is skipped with a line that says why.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "e2e/fault_stage.h"
#include "e2e/power_loss_model.h"

namespace qrb_e2e {
namespace {

namespace fs = std::filesystem;

std::string find_program(const std::string& name) {
  for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

// An image file attached to a loop device and mounted; undone in reverse.
class Ext2Disk {
 public:
  Ext2Disk(Sandbox* box, std::string image, std::string mount_point)
      : box_(box), image_(std::move(image)), mount_point_(std::move(mount_point)) {}
  ~Ext2Disk() { detach(); }

  // "" once mounted; else why it could not be.
  std::string attach(bool read_only) {
    RunResult loop = box_->run_program(find_program("losetup"), {"-f", "--show", image_});
    if (loop.status != 0) return "no loop device (" + trim(loop.err) + ")";
    device_ = trim(loop.out);
    fs::create_directories(mount_point_);
    if (mount(device_.c_str(), mount_point_.c_str(), "ext2", read_only ? MS_RDONLY : 0, "") != 0)
      return "ext2 cannot be mounted (" + std::string(strerror(errno)) + ")";
    mounted_ = true;
    return "";
  }
  void detach() {
    if (mounted_) umount(mount_point_.c_str());
    mounted_ = false;
    if (!device_.empty()) box_->run_program(find_program("losetup"), {"-d", device_});
    device_.clear();
  }

 private:
  static std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  }
  Sandbox* box_;
  std::string image_, mount_point_, device_;
  bool mounted_ = false;
};

enum class Flow { first_fix, refix, backout };

struct Ext2Scenario {
  const char* name;
  Flow flow;
};

class Ext2PowerLossTest : public ::testing::TestWithParam<Ext2Scenario> {};

TEST_P(Ext2PowerLossTest, FilesOfTheRunSurviveAPowerLossRightAfterIt) {
  const Flow flow = GetParam().flow;
  std::string why;
  if (geteuid() != 0) why = "it needs root";
  for (const char* tool : {"losetup", "mkfs.ext2", "e2fsck"})
    if (why.empty() && find_program(tool).empty()) why = std::string(tool) + " is not installed";
  FaultStage stage(ArchiveKind::fixed_disk, flow != Flow::first_fix);
  stage.reset();
  if (flow == Flow::backout) {
    RunResult installed = stage.run();
    ASSERT_NE(installed.out.find("Fix successfully applied.\n"), std::string::npos) << installed.out;
  }
  const std::string& root = stage.box.root();
  std::string image = root + "/ext2.img";
  if (why.empty()) {
    write_host_file(image, "");
    fs::resize_file(image, 32 << 20);
    RunResult made = stage.box.run_program(find_program("mkfs.ext2"), {"-q", "-F", image});
    if (made.status != 0) why = "mkfs.ext2 failed: " + made.err;
  }
  Ext2Disk disk(&stage.box, image, root + "/ext2");
  if (why.empty()) why = disk.attach(false);
  if (!why.empty()) {
    std::cout << "ext2 power-loss check skipped: " << why << "\n";
    GTEST_SKIP() << why;
  }

  // The system and the archive disk on ext2, all of it on the disk.
  std::string mnt = root + "/ext2";
  put_disk_tree(read_disk_tree(root, {"C", "D"}), mnt, {"C", "D"});
  {
    int fd = open(mnt.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(syncfs(fd), 0);
    close(fd);
  }
  stage.box.map_drive('C', mnt + "/C", "fixed");
  stage.box.map_drive('D', mnt + "/D", "fixed");

  RunResult run = flow == Flow::backout
                      ? stage.box.run_program(QRB_BIN_DIR "/qrbadm", {"backout", "C:", "1202"})
                      : stage.run();
  // The power goes now: the image holds what reached the device.
  std::string copy = root + "/ext2-after.img";
  fs::copy_file(image, copy);
  if (flow == Flow::backout)
    ASSERT_EQ(run.status, 0) << run.out << run.err;
  else
    ASSERT_NE(run.out.find("Fix successfully applied.\n"), std::string::npos) << run.out;
  TreeSnapshot live = stage.state();
  disk.detach();

  RunResult check = stage.box.run_program(find_program("e2fsck"), {"-f", "-y", copy});
  std::cout << "e2fsck of the device after the run (status " << check.status << "):\n" << check.out;
  // 0: clean; 1: errors corrected. Anything else is a file system lost.
  ASSERT_LE(check.status, 1) << check.out << check.err;
  Ext2Disk after(&stage.box, copy, root + "/ext2-after");
  ASSERT_EQ(after.attach(true), "");
  stage.box.map_drive('C', root + "/ext2-after/C", "fixed");
  stage.box.map_drive('D', root + "/ext2-after/D", "fixed");
  EXPECT_EQ(state_differences(live, stage.state()), "") << check.out;
}

INSTANTIATE_TEST_SUITE_P(Flows, Ext2PowerLossTest,
                         ::testing::Values(Ext2Scenario{"FirstFix", Flow::first_fix},
                                           Ext2Scenario{"Refix", Flow::refix},
                                           Ext2Scenario{"Backout", Flow::backout}),
                         [](const ::testing::TestParamInfo<Ext2Scenario>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace qrb_e2e
