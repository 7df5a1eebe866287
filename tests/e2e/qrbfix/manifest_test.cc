// module.log as the installer reads it: refused manifests, field widths,
// and the text-mode storage of its bytes.
#include <gtest/gtest.h>

#include <functional>

#include "e2e/install_scene.h"

namespace qrb_e2e {
namespace {

using ManifestTest = InstallScene;

std::string refusal(const std::string& reason) {
  return "The manifest A:\\module.log cannot be used: " + reason + ".\n" + cannot_install;
}

Manifest one_module(const std::string& name = "X.DLL") {
  Manifest m;
  m.entries = {replaced(name, 7)};
  return m;
}

Manifest patched_with(const std::string& patchname) {
  Manifest m;
  m.entries = {manifest_entry("X.DLL", "\\QRB\\DLL", 7, 1, patchname)};
  return m;
}

Manifest with_names(const std::vector<std::string>& names) {
  Manifest m;
  for (const std::string& name : names) m.entries.push_back(replaced(name, 7));
  return m;
}

// A refused manifest changes nothing anywhere, not even \qrb\install.
TEST_F(ManifestTest, RefusedManifestsChangeNothing) {
  struct Case {
    std::string stored;  // module.log on disk
    std::string reason;
  };
  std::vector<std::string> many;
  for (int i = 0; i < 51; ++i) many.push_back("M" + std::to_string(i) + ".DLL");
  Manifest announced_three = with_names({"X.DLL", "Y.DLL"});
  announced_three.count_override = 3;
  Manifest huge_count;
  huge_count.count_override = 0xFFFFFFFF;
  std::string one_entry = manifest_content(one_module());
  const Case cases[] = {
      {manifest_file(with_names(many)),
       "it lists 51 modules, more than the 50 a fix package may hold"},
      {manifest_file(huge_count),
       "it lists 4294967295 modules, more than the 50 a fix package may hold"},
      {manifest_file(announced_three), "it is damaged: it ends before the last of its 3 modules"},
      {text_encode(one_entry.substr(0, one_entry.size() - 1)),
       "it is damaged: it ends before the last of its 1 modules"},
      {text_encode(one_entry.substr(0, 100)), "it is damaged: it ends inside its header"},
      {"", "it is damaged: it ends inside its header"},
      {manifest_file(with_names({"X.DLL", ""})), "module 2 has no name"},
      {manifest_file(with_names({"QRB\\X.DLL"})),
       "module 1 has a name that is not a plain file name: QRB\\X.DLL"},
      {manifest_file(with_names({"QRB/X.DLL"})),
       "module 1 has a name that is not a plain file name: QRB/X.DLL"},
      {manifest_file(with_names({"Y.DLL", "C:X.DLL"})),
       "module 2 has a name that is not a plain file name: C:X.DLL"},
      {manifest_file(with_names({"."})), "module 1 has a name that is not a plain file name: ."},
      {manifest_file(with_names({".."})),
       "module 1 has a name that is not a plain file name: .."},
      {manifest_file(patched_with("..\\X.PAT")),
       "the patch file of X.DLL is not a plain file name: ..\\X.PAT"},
      {manifest_file(patched_with("P/X.PAT")),
       "the patch file of X.DLL is not a plain file name: P/X.PAT"},
      {manifest_file(patched_with("A:X.PAT")),
       "the patch file of X.DLL is not a plain file name: A:X.PAT"},
      {manifest_file(patched_with(".")), "the patch file of X.DLL is not a plain file name: ."},
      {manifest_file(patched_with("..")), "the patch file of X.DLL is not a plain file name: .."},
      {manifest_file(with_names({"X.DLL", "Y.DLL", "x.dll"})), "it names the module x.dll twice"},
  };
  box.add_drive('C', "fixed");
  box.put_file('C', "QRB/DLL/X.DLL", "old");
  for (const Case& c : cases) {
    box.put_file('A', "module.log", c.stored);
    TreeSnapshot before = box.snapshot_all();
    RunResult r = install();
    EXPECT_EQ(r.out, refusal(c.reason)) << "module.log: " << hex(c.stored.substr(0, 16));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(box.snapshot_all(), before) << c.reason;
  }
}

// Only a patched module's patch file is used, so only then is its name judged.
TEST_F(ManifestTest, ReplacedModuleMayCarryAnyPatchName) {
  Manifest m;
  m.entries = {manifest_entry("X.DLL", "\\QRB\\DLL", 7, 0, "..\\X.PAT")};
  put_manifest(m);
  put_module("X.DLL", "old", "new");
  RunResult r = install();
  EXPECT_EQ(r.out, replaced_output({"X.DLL"}));
  EXPECT_EQ(box.read_file('C', "QRB/DLL/X.DLL"), "new");
}

TEST_F(ManifestTest, FiftyModulesAreAccepted) {
  Manifest m;
  std::vector<std::string> names;
  std::vector<LogRecord> expected;
  for (int i = 0; i < 50; ++i) {
    names.push_back("M" + std::to_string(i) + ".DLL");
    m.entries.push_back(replaced(names.back(), 7));
    expected.push_back(first_fix_record(m.entries.back()));
    put_module(names.back(), "old" + std::to_string(i), "new" + std::to_string(i));
  }
  put_manifest(m);
  RunResult r = install();
  EXPECT_EQ(r.out, replaced_output(names));
  ParsedLog written = log();
  EXPECT_TRUE(written.complete);
  EXPECT_EQ(compare_records(expected, written.records), "");
  EXPECT_EQ(box.read_file('C', "QRB/DLL/M49.DLL"), "new49");
  EXPECT_EQ(box.read_file('D', "ARCHIVE/M49.DLL"), "old49");
}

// A text that fills its field has no terminator; it ends at the width and
// never runs on into the next field.
TEST_F(ManifestTest, FullWidthTextsAreCutAtTheirWidth) {
  const std::string name = "ABCDEFGHIJKLMNOP.DLL";  // 20
  const std::string dir = std::string(59, 'P');
  const std::string pathname = "\\QRB\\" + dir;  // 64
  ManifestEntry entry = manifest_entry(name, pathname, 7, 0, "PATCHNAMEFILLS20.PAT");
  put_text(entry.carried_text_1, "CARRIED1");
  put_text(entry.carried_text_2, "CARRIED2");
  Manifest m;
  m.entries = {entry};
  put_manifest(m);
  box.put_file('C', "QRB/" + dir + "/" + name, "old");
  box.put_file('A', name, "new");

  RunResult r = install();
  EXPECT_EQ(r.out, replaced_output({name}));
  EXPECT_EQ(box.read_file('C', "QRB/" + dir + "/" + name), "new");
  EXPECT_EQ(box.read_file('D', "ARCHIVE/" + name), "old");
  LogRecord expected = first_fix_record(entry);
  ParsedLog written = log();
  EXPECT_EQ(compare_records({expected}, written.records), "");

  RunResult listing = list();
  EXPECT_EQ(listing.out, std::string(72, '-') + "\n"
                         "Updated: " + name + ", pathname: " + pathname +
                             ", patchname: PATCHNAMEFILLS20.PAT\n"
                             "Pak_num: 7\n"
                             "Archive path: D:\\ARCHIVE\\" + name + "\n"
                             "Backup path: \n");
}

// archive_bytes is read back through text-mode storage; the space test on
// the fixed archive drive shows the value that was read.
TEST_F(ManifestTest, TextModeStorageOfNumbers) {
  struct Case {
    std::uint32_t archive_bytes;
    const char* stored_head;  // first bytes of module.log
  };
  const Case cases[] = {
      {0x0A0A, "\x0d\x0a\x0d\x0a\x00\x00"},          // each 0A stored as 0D 0A
      {0x000A0D0D, "\x0d\x0d\x0d\x0a\x00\x00"},      // a lone 0D stays
      {0x0D0D0D0D, "\x0d\x0d\x0d\x0d\x00\x00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive_bytes);
    Manifest m;
    m.archive_bytes = c.archive_bytes;
    std::string stored = manifest_file(m);
    ASSERT_EQ(stored.substr(0, 6), std::string(c.stored_head, 6));
    box.put_file('A', "module.log", stored);
    box.set_fixed_free_space('D', std::uint64_t{c.archive_bytes} + 1024);
    EXPECT_EQ(install().out, "Not enough space to archive on D:\n");
    box.set_fixed_free_space('D', std::uint64_t{c.archive_bytes} + 1025);
    EXPECT_EQ(install().out, success);
  }
}

TEST_F(ManifestTest, FinalEndOfFileByteEndsTheManifest) {
  // After the last content byte, a 0x1A is not content.
  Manifest m = one_module();
  put_manifest(m);
  box.put_file('A', "module.log", manifest_file(m) + "\x1a");
  put_module("X.DLL", "old", "new");
  EXPECT_EQ(install().out, replaced_output({"X.DLL"}));

  // A last content byte 0x1A is taken as the end: the entry is one byte short.
  Manifest ends_in_1a = one_module("Y.DLL");
  ends_in_1a.entries[0].apply_patch = 0x1A000000;
  box.put_file('A', "module.log", manifest_file(ends_in_1a));
  EXPECT_EQ(install().out, refusal("it is damaged: it ends before the last of its 1 modules"));
}

// A 0x1A or a lone 0x0D inside the content is an ordinary byte: it reaches
// the log record unchanged, and a 0x0A in a number comes back as 0x0A.
TEST_F(ManifestTest, ControlBytesInsideFieldsAreKept) {
  ManifestEntry entry = replaced("X.DLL", 10);
  put_text(entry.carried_text_1, "A\x1a\x0d" "B");
  put_text(entry.carried_text_2, "\x0d\x0a\x0a");
  entry.carried_value = 0x0D0A0D0A;
  Manifest m;
  m.entries = {entry};
  m.level_sizes = {0x0A};
  put_manifest(m);
  put_module("X.DLL", "old", "new");
  EXPECT_EQ(install().out, replaced_output({"X.DLL"}));
  ParsedLog written = log();
  ASSERT_EQ(written.records.size(), 1u);
  EXPECT_EQ(compare_records({first_fix_record(entry)}, written.records), "");
  EXPECT_EQ(written.records[0].pak_num, 10);
  EXPECT_EQ(written.records[0].carried_value, 0x0D0A0D0A);
}

}  // namespace
}  // namespace qrb_e2e
