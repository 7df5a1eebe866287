// The level file beside the change note over the fake platform: written in
// its stored form, read back only as the level file of that very note, and
// not taken for one when damaged.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "codec/level_digest.h"
#include "fake_platform.h"
#include "safeguard/change_note.h"

namespace qrb {
namespace {

// The same file appears on the fake's drive C medium under the key QRB/INSTALL/LOGU001.LVL,
// without drive letter and with forward slashes, so both spellings must change together.
const char* const path = "C:\\QRB\\INSTALL\\LOGU001.LVL";

class LevelFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.add_drive('C', false);
    fake_.make_dir('C', "QRB/INSTALL");
  }
  // Reads the raw bytes from the medium, past the reader under test; at() throws if nothing was
  // written there.
  std::string stored() const { return fake_.medium('C')->files.at("QRB/INSTALL/LOGU001.LVL").content; }

  support::FakePlatform fake_;
  ChangeNote note_ = make_change_note(1234, "X.DLL", Flow::refix);
  // Built from note_, so it must stay declared after it: members are initialised in declaration
  // order.
  LevelFile levels_ = make_level_file(note_, "\\QRB\\DLL", 6, level_digest("x base"));
};

TEST_F(LevelFileTest, StoredFormRepeatsTheNoteAndKeepsTheLevel) {
  ASSERT_EQ(write_level_file(path, levels_), 0);
  std::string bytes = stored();
  ASSERT_EQ(bytes.size(), level_file_size);
  EXPECT_EQ(bytes.substr(0, 4), "QLVL");
  // Bytes 4 to 31 are the note's own bytes at the same offsets; the first four differ because each
  // form has its own magic.
  EXPECT_EQ(bytes.substr(4, 28), std::string(reinterpret_cast<const char*>(&note_) + 4, 28));
  EXPECT_EQ(bytes.substr(32, 9), std::string("\\QRB\\DLL\0", 9));
  // The pathname fills bytes 32 to 95, padded with zeros, then the base size 6 follows as four
  // bytes, lowest first, and the digest runs from byte 100 to the end.
  EXPECT_EQ(bytes.substr(96, 4), std::string("\x06\0\0\0", 4));
  LevelDigest digest = level_digest("x base");
  EXPECT_EQ(bytes.substr(100), std::string(digest.begin(), digest.end()));

  LevelFile read{};
  ASSERT_TRUE(read_level_file(path, note_, &read));
  EXPECT_EQ(std::memcmp(&read, &levels_, level_file_size), 0);
}

TEST_F(LevelFileTest, IsNoEvidenceForAnotherNoteOrInAnotherForm) {
  ASSERT_EQ(write_level_file(path, levels_), 0);
  const std::string good = stored();
  struct {
    const char* name;
    std::string bytes;
    ChangeNote note;
  } cases[] = {
      {"another package", good, make_change_note(1235, "X.DLL", Flow::refix)},
      {"another module", good, make_change_note(1234, "Y.DLL", Flow::refix)},
      {"another flow", good, make_change_note(1234, "X.DLL", Flow::first_fix)},
      {"wrong magic", "QLVX" + good.substr(4), note_},
      {"short", good.substr(0, level_file_size - 1), note_},
      {"long", good + "x", note_},
      {"pathname without its end", good.substr(0, 32) + std::string(64, 'p') + good.substr(96),
       note_},
  };
  // Each case replaces the file and reads it against the case's own note. The first three keep the
  // good bytes and change the note; the others keep the note and damage the bytes. In the pathname
  // case 64 letters fill bytes 32 to 95, leaving no room for a terminating zero, while the size
  // and digest stay intact.
  for (const auto& c : cases) {
    fake_.put('C', "QRB/INSTALL/LOGU001.LVL", c.bytes);
    LevelFile read{};
    EXPECT_FALSE(read_level_file(path, c.note, &read)) << c.name;
  }
  LevelFile read{};
  fake_.medium('C')->files.erase("QRB/INSTALL/LOGU001.LVL");
  EXPECT_FALSE(read_level_file(path, note_, &read)) << "no file";
}

}  // namespace
}  // namespace qrb
