// A copy takes every user attribute whatever its size: most are read in one
// call into a small buffer, and a value or a list of names larger than that
// buffer must still come over whole.
#include <sched.h>
#include <sys/mount.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "host_files.h"
#include "real_platform_fixture.h"
#include "codec/result_codes.h"

namespace qrb {
namespace {

using testing_support::RealPlatformTest;
using testing_support::run_in_child;

using support::Xattrs;
using support::xattrs_of;

using CopyAttributesTest = RealPlatformTest;

// ext4 keeps no more than a block of attributes per file, so the large ones
// are made on a tmpfs, mounted in a child's own mount namespace.
TEST_F(CopyAttributesTest, ValuesAndNameListsOfEverySizeComeOverWhole) {
  tree_.make_dir("t");
  write_table("C: c\nT: t\n");
  int status = 0;
  std::string out = run_in_child(
      [&] {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", tree_.path("t").c_str(), "tmpfs", 0, nullptr) != 0) {
          std::printf("no tmpfs");
          _exit(0);
        }
        std::string src = tree_.path("t/SRC.DLL");
        tree_.put("t/SRC.DLL", "module");
        tree_.put("t/DST.DLL", "older");
        for (std::size_t size : {0, 1, 4095, 4096, 4097, 65536}) {
          std::string value(size, 'v');
          for (std::size_t i = 0; i < size; ++i)
            value[i] = static_cast<char>('a' + (i * 7 + size) % 26);
          std::string name = "user.size." + std::to_string(size);
          if (setxattr(src.c_str(), name.c_str(), value.data(), value.size(), 0) != 0) {
            std::printf("cannot set %s", name.c_str());
            _exit(0);
          }
        }
        // Names enough for a list of more than 8 KiB.
        for (int i = 0; i < 400; ++i) {
          std::string name = "user.many.attribute.number." + std::to_string(i);
          std::string value = std::to_string(i * i);
          if (setxattr(src.c_str(), name.c_str(), value.data(), value.size(), 0) != 0) {
            std::printf("cannot set %s", name.c_str());
            _exit(0);
          }
        }
        RealPlatform platform;
        int rc = platform.copy_file("T:\\SRC.DLL", "T:\\DST.DLL");
        Xattrs want = xattrs_of(src);
        Xattrs got = xattrs_of(tree_.path("t/DST.DLL"));
        std::printf("%d %zu %s %s", rc, got.size(), got == want ? "same" : "different",
                    tree_.get("t/DST.DLL").c_str());
        std::fflush(stdout);
        _exit(0);
      },
      &status);
  if (out == "no tmpfs") GTEST_SKIP() << "cannot mount a tmpfs here";
  EXPECT_EQ(out, "0 406 same module");
}

}  // namespace
}  // namespace qrb
