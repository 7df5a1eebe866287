// Copies that take several pieces, within one file system and across two.
#include <sys/stat.h>
#include <sys/statfs.h>

#include <gtest/gtest.h>

#include "codec/result_codes.h"
#include "real_platform_fixture.h"

namespace qrb {
namespace {

using testing_support::RealPlatformTest;
using testing_support::TempTree;

// Bytes that differ from piece to piece and within each, so that a piece
// written twice, dropped or put at the wrong offset shows.
std::string patterned(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

constexpr std::size_t several_pieces = (20 << 20) + 123;

using CopyPiecesTest = RealPlatformTest;

TEST_F(CopyPiecesTest, LargeModuleArrivesWhole) {
  std::string content = patterned(several_pieces);
  tree_.put("d/big.dll", content);
  tree_.put("c/BIG.DLL", "old level");
  ASSERT_EQ(p().copy_file("D:\\big.dll", "C:\\big.dll"), rc_ok);
  EXPECT_EQ(tree_.get("c/BIG.DLL"), content);
  EXPECT_EQ(tree_.list("c"), std::vector<std::string>{"BIG.DLL"});
}

// /dev/shm is another file system than the test's temporary directory on
// most hosts; there the kernel cannot copy in place and the bytes go
// through memory.
TEST_F(CopyPiecesTest, LargeModuleArrivesWholeFromAnotherFileSystem) {
  struct statfs shm, tmp;
  if (statfs("/dev/shm", &shm) != 0 || statfs(tree_.root().c_str(), &tmp) != 0 ||
      shm.f_type == tmp.f_type)
    GTEST_SKIP() << "no second file system at /dev/shm";
  TempTree other("qrbcopy", "/dev/shm");
  ASSERT_FALSE(other.root().empty());
  std::string content = patterned(several_pieces);
  other.put("big.dll", content);
  write_table("C: c\nE: " + other.root() + "\n");
  ASSERT_EQ(p().copy_file("E:\\big.dll", "C:\\big.dll"), rc_ok);
  EXPECT_EQ(tree_.get("c/big.dll"), content);
}

}  // namespace
}  // namespace qrb
