// qrbadm verify on a system that the installer fixed: every module against
// the digests that the installer kept from the package, and the archived
// copies, through the real programs on real directories.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "e2e/flow_fixture.h"

namespace qrb_e2e {
namespace {

class VerifyTest : public FlowTest {
 public:
  // Builds one line of MODULE.SHA: size and SHA-256 of the base level, size and SHA-256 of the
  // fixed level, then the name. The sizes are taken from the strings, so a test cannot give a
  // digest and a length that disagree.
  std::string digest_line(const std::string& base, const std::string& fixed,
                          const std::string& name) {
    return std::to_string(base.size()) + " " + host_sha256(base) + " " +
           std::to_string(fixed.size()) + " " + host_sha256(fixed) + " " + name + "\n";
  }

  // X.DLL patched, Y.DLL replaced, by package 1234; with `digests` the
  // package brings its MODULE.SHA.
  void install_package(bool digests) {
    // The lengths matter, as the expected texts quote them: both base levels have 6 bytes, the
    // fixed X.DLL has 9 and the fixed Y.DLL has 10.
    add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1234"});
    add_module({"Y.DLL", "\\QRB\\DLL", false, "y base", "y at 1234!"});
    if (digests)
      box.put_file('B', "MODULE.SHA",
                   "qrb-module-sha 1\npackage 1234\n" +
                       digest_line("x base", "x at 1234", "X.DLL") +
                       digest_line("y base", "y at 1234!", "Y.DLL"));
    RunResult r = install();
    // A failed ASSERT returns from this helper only, and the calling test runs on. The installer's
    // output is printed with it, so look at that message first when later checks fail too.
    ASSERT_TRUE(r.out.ends_with("Fix successfully applied.\n")) << r.out;
  }

  RunResult verify(bool json = false) {
    if (json) return box.run_program(QRB_BIN_DIR "/qrbadm", {"--json", "verify", "C:"});
    return box.run_program(QRB_BIN_DIR "/qrbadm", {"verify", "C:"});
  }
};

TEST_F(VerifyTest, InstallerKeepsTheDigestFileByteForByte) {
  install_package(true);
  // The kept file carries the package number in its name, and its content must be the package's
  // own bytes, not a list written anew.
  EXPECT_EQ(box.read_file('C', "QRB/INSTALL/PAK1234.SHA"), box.read_file('B', "MODULE.SHA"));
}

TEST_F(VerifyTest, PackageWithoutDigestFileLeavesNone) {
  install_package(false);
  EXPECT_FALSE(box.exists('C', "QRB/INSTALL/PAK1234.SHA"));
}

struct VerifyCase {
  const char* name;
  bool digests;
  std::function<void(VerifyTest&)> change;  // after the install
  int status;
  // The line of X.DLL, after "X.DLL (package 1234): "; %X and %W stand for
  // the SHA-256 of what is there and of what should be.
  std::string x_line;
  std::string y_line;
  std::string summary;
};

// This string and the next must stay above verify_cases. Objects at file scope are initialised in
// the order of their definition, and the table copies both.
const std::string y_ok = "C:\\QRB\\DLL\\Y.DLL ok (10 bytes); archive copy D:\\ARCHIVE\\Y.DLL ok (6 bytes)";
const std::string x_archive_ok = "; archive copy D:\\ARCHIVE\\X.DLL ok (6 bytes)";

// Every change touches X.DLL or its archived copy only, so there is one mismatch at most. The
// altered contents keep their length, as "x bass" does for "x base", so that only a digest can
// tell them apart. Without a digest file the same altered module is reported as "no digests kept"
// and counts as no mismatch, with status 0.
const VerifyCase verify_cases[] = {
    {"Untouched", true, [](VerifyTest&) {}, 0,
     "C:\\QRB\\DLL\\X.DLL ok (9 bytes)" + x_archive_ok, y_ok,
     "2 modules checked, 0 mismatches.\n"},
    {"OneByteChanged", true,
     [](VerifyTest& t) { t.box.put_file('C', "QRB/DLL/X.DLL", "x at 1235"); }, 1,
     "C:\\QRB\\DLL\\X.DLL does not match (9 bytes, SHA-256 %X, expected %W)" + x_archive_ok,
     y_ok, "2 modules checked, 1 mismatch.\n"},
    {"ModuleDeleted", true,
     [](VerifyTest& t) { std::remove(t.box.host_path('C', "QRB/DLL/X.DLL").c_str()); }, 1,
     "C:\\QRB\\DLL\\X.DLL missing" + x_archive_ok, y_ok, "2 modules checked, 1 mismatch.\n"},
    {"ArchivedCopyMissing", true,
     [](VerifyTest& t) { std::remove(t.box.host_path('D', "ARCHIVE/X.DLL").c_str()); }, 1,
     "C:\\QRB\\DLL\\X.DLL ok (9 bytes); archive copy D:\\ARCHIVE\\X.DLL missing", y_ok,
     "2 modules checked, 1 mismatch.\n"},
    {"ArchivedCopyOfAnotherBase", true,
     [](VerifyTest& t) { t.box.put_file('D', "ARCHIVE/X.DLL", "x bass"); }, 1,
     "C:\\QRB\\DLL\\X.DLL ok (9 bytes); archive copy D:\\ARCHIVE\\X.DLL does not match "
     "(6 bytes, SHA-256 %A, expected %B)",
     y_ok, "2 modules checked, 1 mismatch.\n"},
    {"NoDigestFile", false, [](VerifyTest&) {}, 0,
     "C:\\QRB\\DLL\\X.DLL no digests kept (9 bytes)" + x_archive_ok,
     "C:\\QRB\\DLL\\Y.DLL no digests kept (10 bytes); archive copy D:\\ARCHIVE\\Y.DLL ok (6 bytes)",
     "2 modules checked, 0 mismatches.\n"},
    {"NoDigestFileButChanged", false,
     [](VerifyTest& t) { t.box.put_file('C', "QRB/DLL/X.DLL", "x at 1235"); }, 0,
     "C:\\QRB\\DLL\\X.DLL no digests kept (9 bytes)" + x_archive_ok,
     "C:\\QRB\\DLL\\Y.DLL no digests kept (10 bytes); archive copy D:\\ARCHIVE\\Y.DLL ok (6 bytes)",
     "2 modules checked, 0 mismatches.\n"},
};

class VerifyCaseTest : public VerifyTest, public ::testing::WithParamInterface<VerifyCase> {};

// Replaces every occurrence of the mark. The mark must have exactly two characters, since that is
// the length cut out, and the value must not contain it or the loop would never end. SHA-256
// values in hexadecimal hold no percent sign.
void fill(std::string* text, const std::string& mark, const std::string& value) {
  for (std::size_t at; (at = text->find(mark)) != std::string::npos;) text->replace(at, 2, value);
}

TEST_P(VerifyCaseTest, ReportsEveryModuleAndItsArchivedCopy) {
  const VerifyCase& c = GetParam();
  install_package(c.digests);
  // The change comes after the install, so the log and the kept digests still describe the state
  // before it.
  c.change(*this);
  std::string x_line = c.x_line;
  // The digests are worked out here from the same strings that the cases write. %X and %W are the
  // found and expected module, %A and %B the found and expected archived copy; a line without a
  // mark stays as it is.
  fill(&x_line, "%X", host_sha256("x at 1235"));
  fill(&x_line, "%W", host_sha256("x at 1234"));
  fill(&x_line, "%A", host_sha256("x bass"));
  fill(&x_line, "%B", host_sha256("x base"));
  RunResult r = verify();
  // The output is compared as a whole, which also fixes the order of the modules and rules out
  // further lines.
  EXPECT_EQ(r.out, "X.DLL (package 1234): " + x_line + "\nY.DLL (package 1234): " + c.y_line +
                       "\n" + c.summary);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, "");

  RunResult j = verify(true);
  nlohmann::json doc = nlohmann::json::parse(j.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << j.out;
  EXPECT_EQ(j.status, c.status);
  // Holds because no case damages more than one thing; a case with two mismatches would need its
  // own count in the table.
  EXPECT_EQ(doc["mismatches"], c.status == 0 ? 0 : 1);
  ASSERT_EQ(doc["modules"].size(), 2u);
  EXPECT_EQ(doc["modules"][0]["module"], "X.DLL");
  EXPECT_EQ(doc["modules"][0]["file"]["path"], "C:\\QRB\\DLL\\X.DLL");
}

INSTANTIATE_TEST_SUITE_P(Cases, VerifyCaseTest, ::testing::ValuesIn(verify_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A damaged log is named as the installer names it, and nothing is judged.
TEST_F(VerifyTest, DamagedLogIsReportedAsTheInstallerReportsIt) {
  install_package(true);
  std::string log = box.read_file('C', "QRB/INSTALL/LOGU001.QRB");
  // The last record loses its final 10 bytes, so the log can no longer be read to its end.
  box.put_file('C', "QRB/INSTALL/LOGU001.QRB", log.substr(0, log.size() - 10));
  RunResult listing = box.run({"C:"});
  // Everything verify prints must occur as it stands in the installer's listing. A line about a
  // module or a summary would break that match.
  RunResult r = verify();
  EXPECT_EQ(r.status, 1);
  ASSERT_FALSE(r.out.empty());
  // The listing prints the same line before it ends.
  EXPECT_NE(listing.out.find(r.out), std::string::npos) << listing.out << "\n" << r.out;
}

}  // namespace
}  // namespace qrb_e2e
