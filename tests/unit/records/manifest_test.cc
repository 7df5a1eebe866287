/*
 * Builds manifests in memory and checks which of them the decoder refuses, with what exact
 * message, and which it accepts. Entries are made by entry(), turned into content bytes by
 * manifest_bytes(), and decoded into a header and an entry array that the test owns. The refusals
 * run from a table, and the tests after it mark the other side of the same rules: names that may
 * coincide, patch names that are not checked, and fields without a terminator. The last test sends
 * the bytes through a text-mode file on the fake platform, where they must be translated back
 * before they are decoded.
 */
#include "codec/manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "codec/log_record.h"
#include "records/tables.h"
#include "services/text_stream.h"
#include "fake_platform.h"
#include "record_files.h"

namespace qrb {
namespace {

// An entry of package 7 for a module in `dir`.
ManifestEntry entry(const char* name, std::int32_t apply_patch = 0, const char* patch = "",
                    const char* dir = "\\QRB\\DLL") {
  // The directory moves from last to second place here; entry() keeps it last so that cases can
  // leave it out.
  return support::manifest_entry(name, dir, 7, apply_patch, patch);
}

// The content of a manifest that announces `count` entries, each module 9
// bytes at the new level unless `level_sizes` says otherwise.
std::string manifest_bytes(std::uint32_t count, const std::vector<ManifestEntry>& entries,
                           std::vector<std::int32_t> level_sizes = {}) {
  support::Manifest manifest;
  manifest.archive_bytes = 10;
  manifest.entries = entries;
  // Gives each entry a size of 9 but stops at 50, so the case of 51 entries carries 50 sizes. The
  // template argument is needed because size() and the literal 50 differ in type.
  if (level_sizes.empty()) level_sizes.assign(std::min<std::size_t>(entries.size(), 50), 9);
  manifest.level_sizes = level_sizes;
  // The count is written as asked and not taken from the entries, which lets a case announce 2
  // modules and hold 1, or announce 4294967295 and hold none.
  manifest.count_override = count;
  return support::manifest_content(manifest);
}

// The message is compared whole, so any change to its wording has to be made here too; the label
// only tells which case failed.
struct Refusal {
  const char* what;
  std::string content;
  const char* message;
};

TEST(ManifestTest, RefusesWhatCannotBeInstalled) {
  std::vector<ManifestEntry> fifty_one(51, entry("A.DLL"));
  const Refusal cases[] = {
      {"short header", std::string(100, '\0'), "it is damaged: it ends inside its header"},
      {"count above 50", manifest_bytes(51, fifty_one),
       "it lists 51 modules, more than the 50 a fix package may hold"},
      {"huge count", manifest_bytes(0xFFFFFFFFu, {}),
       "it lists 4294967295 modules, more than the 50 a fix package may hold"},
      {"shorter than its count", manifest_bytes(2, {entry("A.DLL")}),
       "it is damaged: it ends before the last of its 2 modules"},
      {"empty name", manifest_bytes(1, {entry("")}), "module 1 has no name"},
      {"separator", manifest_bytes(2, {entry("A.DLL"), entry("..\\B.DLL")}),
       "module 2 has a name that is not a plain file name: ..\\B.DLL"},
      {"slash", manifest_bytes(1, {entry("a/b")}),
       "module 1 has a name that is not a plain file name: a/b"},
      {"drive", manifest_bytes(1, {entry("C:X")}),
       "module 1 has a name that is not a plain file name: C:X"},
      {"dot dot", manifest_bytes(1, {entry("..")}),
       "module 1 has a name that is not a plain file name: .."},
      {"patch name", manifest_bytes(1, {entry("A.DLL", 1, "..\\..\\X.PAT")}),
       "the patch file of A.DLL is not a plain file name: ..\\..\\X.PAT"},
      {"no patch name", manifest_bytes(1, {entry("A.DLL", 1, "")}),
       "the patch file of A.DLL is not a plain file name: "},
      {"twice", manifest_bytes(2, {entry("a.dll"), entry("A.DLL")}),
       "it names the module A.DLL twice"},
      {"control bytes shown safely", manifest_bytes(1, {entry("A\x1b[2J/")}),
       "module 1 has a name that is not a plain file name: A?[2J/"},
      // A patched module is known at its new level by its size alone.
      {"patched module of no new size",
       manifest_bytes(2, {entry("A.DLL"), entry("B.DLL", 1, "B.PAT")}, {9, 0}),
       "the patched module B.DLL has a new level of 0 bytes"},
      {"patched module of a negative new size",
       manifest_bytes(1, {entry("A.DLL", 1, "A.PAT")}, {-3002}),
       "the patched module A.DLL has a new level of -3002 bytes"},
      // A patch file lands in its module's directory, and lies beside the
      // replaced modules on the package.
      {"patch file named as a module of its directory, spelt another way",
       manifest_bytes(2, {entry("A.DLL", 1, "B.EXE"), entry("B.EXE", 1, "B.PAT", "\\qrb\\.\\dll\\")}),
       "the patch file of A.DLL has the name of the module B.EXE"},
      {"patch file named as a replaced module of another directory",
       manifest_bytes(2, {entry("A.DLL", 1, "b.exe"), entry("B.EXE", 0, "", "\\QRB\\BIN")}),
       "the patch file of A.DLL has the name of the module B.EXE"},
  };
  for (const Refusal& c : cases) {
    ManifestHeader header;
    // The room is fixed whatever count the content announces, so a count that is too large has to
    // be refused before entries are written past the end.
    ManifestEntry entries[manifest_max_entries];
    ManifestProblem p = decode_manifest(c.content, &header, entries);
    // An expectation rather than an assertion, so one failing case does not hide the cases after
    // it.
    EXPECT_TRUE(p.found) << c.what;
    EXPECT_EQ(p.message, c.message) << c.what;
  }
}

// Only the target can tell two directories apart that their names do not:
// a patch file named as a patched module elsewhere, or in a directory not
// named from the root, is left to it.
TEST(ManifestTest, AcceptsAPatchFileNamedAsAPatchedModuleOfAnotherDirectory) {
  // In the first case the patch file B.EXE lands in \QRB\DLL while the module B.EXE lies in
  // \QRB\BIN. Both modules are patched; were B.EXE a replaced module, the same pair of directories
  // would be refused, as the table above shows. In the second, QRB\DLL lacks the leading
  // separator, so its place depends on the current directory.
  const std::vector<ManifestEntry> cases[] = {
      {entry("A.DLL", 1, "B.EXE"), entry("B.EXE", 1, "B.PAT", "\\QRB\\BIN")},
      {entry("A.DLL", 1, "B.EXE", "QRB\\DLL"), entry("B.EXE", 1, "B.PAT", "\\QRB\\DLL")},
  };
  for (const std::vector<ManifestEntry>& entries : cases) {
    ManifestHeader header;
    ManifestEntry decoded[manifest_max_entries];
    ManifestProblem p = decode_manifest(manifest_bytes(2, entries), &header, decoded);
    EXPECT_FALSE(p.found) << p.message;
  }
}

TEST(ManifestTest, AcceptsPlainNamesAndReplacedModulesWithAnyPatchName) {
  ManifestHeader header;
  ManifestEntry entries[manifest_max_entries];
  // B.DLL is replaced, not patched, so its patch name x/y is accepted although a patched module
  // would be refused for it.
  std::string content = manifest_bytes(2, {entry("A.DLL", 1, "A.PAT"), entry("B.DLL", 0, "x/y")});
  content += "trailing bytes are not read";
  EXPECT_FALSE(decode_manifest(content, &header, entries).found);
  EXPECT_EQ(header.entry_count, 2u);
  EXPECT_EQ(field_text(entries[1].module_name), "B.DLL");
}

TEST(ManifestTest, FieldWithoutTerminatorIsCutAtItsWidth) {
  ManifestEntry e = entry("X");
  // Fills the field to its last byte, so nothing inside it ends the name; reading must stop at the
  // width of 20 and not run on into the next field.
  std::memset(e.module_name, 'M', sizeof e.module_name);
  ManifestHeader header;
  ManifestEntry entries[manifest_max_entries];
  EXPECT_FALSE(decode_manifest(manifest_bytes(1, {e}), &header, entries).found);
  EXPECT_EQ(field_text(entries[0].module_name), std::string(20, 'M'));
}

TEST(ManifestTest, ReadsThroughTextModeStorage) {
  support::FakePlatform fake;
  fake.add_drive('A', true);
  Installation tables;
  // archive_bytes 10 is the content byte 0x0A, stored as 0D 0A.
  std::string stored = text_encode(manifest_bytes(1, {entry("A.DLL")}));
  // The four bytes 0A 00 00 00 become five in storage. The test stops here if they do not, because
  // without the added 0D it would prove nothing about the translation.
  ASSERT_EQ(stored.substr(0, 5), std::string("\x0d\x0a\x00\x00\x00", 5));
  fake.put('A', "module.log", stored);
  std::unique_ptr<TextReader> reader;
  ASSERT_EQ(open_text_read("A:\\module.log", &reader), 0);
  EXPECT_FALSE(read_manifest(reader.get(), &tables).found);
  // Read without translation, the first four bytes 0D 0A 00 00 would give 2573 instead of 10, and
  // each later field would be shifted by a byte.
  EXPECT_EQ(tables.manifest_header.archive_bytes, 10u);
  EXPECT_EQ(field_text(tables.manifest_entries[0].module_name), "A.DLL");
}

}  // namespace
}  // namespace qrb
