// qrbadm plan and status on prepared targets: the refusals with the
// package that refuses, the archive's room on a fixed disk and on
// diskettes, the tools, and what status says of a log and of an unfinished
// installation. Every FlowTest install is also held against its plan
// (plan_check.h); these are the verdicts that a plan gives on its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/flow_fixture.h"

namespace qrb_e2e {
namespace {

class PlanTest : public FlowTest {
 public:
  // Asks for the plan of an install from B: onto C:, by default with the fixed disk D: as the
  // archive and in JSON. The package is written on each call, so modules have to be added before
  // it.
  RunResult plan(const std::string& archive = "D:", bool json = true) {
    write_package();
    std::vector<std::string> args = {"plan", "B:", "C:", archive};
    if (json) args.insert(args.begin(), "--json");
    return box.run_program(QRB_BIN_DIR "/qrbadm", args);
  }
};

// A prepared target and the plan expected for it. The codes are compared as a complete list in
// order, and refused_by is looked at only when the verdict is refused, with 0 where no installed
// package is the cause.
struct PlanCase {
  const char* name;
  std::function<void(PlanTest&)> stage;
  std::string archive;
  std::string verdict;
  std::vector<std::string> codes;  // every condition's code, the run's then the modules'
  std::int32_t refused_by = 0;
  std::string reason = "";  // checked when not empty
};

// Flattens the plan into one list: the conditions of the whole run first, then those of each
// module in plan order. Repeated codes are kept.
std::vector<std::string> codes_of(const nlohmann::json& plan) {
  std::vector<std::string> codes;
  for (const auto& c : plan["conditions"]) codes.push_back(c["code"]);
  // The document is const here, and a const lookup of an absent key is not allowed in this JSON
  // library. A plan must therefore carry both arrays, even when they are empty.
  for (const auto& m : plan["modules"])
    for (const auto& c : m["conditions"]) codes.push_back(c["code"]);
  return codes;
}

// X.DLL as a patched module whose base level is size times the letter x. Cases that need a wrong
// copy write another number of letters than the default 6.
FlowModule x_module(std::int64_t size = 6) {
  return {"X.DLL", "\\QRB\\DLL", true, std::string(static_cast<std::size_t>(size), 'x'),
          "x at 1234"};
}

const PlanCase plan_cases[] = {
    {"Ready", [](PlanTest& t) { t.add_module(x_module()); }, "D:", "ready", {}},
    {"SingleFixInstalled",
     [](PlanTest& t) {
       t.add_module(x_module());
       t.put_install_log({FlowTest::old_record("X.DLL", "\\QRB\\DLL", 1234, "D:\\ARCHIVE\\X.DLL")});
     },
     "D:", "refused", {}, 1234},
    {"IncludedInALaterCumulative",
     [](PlanTest& t) {
       t.add_module(x_module(), 3);
       // Package 3 meets a log that holds only package 5, and that for another module. The refusal
       // still has to name 5, so it does not depend on X.DLL being recorded.
       t.put_install_log({FlowTest::old_record("Y.DLL", "\\QRB\\DLL", 5, "D:\\ARCHIVE\\Y.DLL")});
     },
     "D:", "refused", {}, 5},
    {"NoRoomOnTheFixedArchive",
     [](PlanTest& t) {
       t.add_module(x_module());
       t.manifest.archive_bytes = 4096;
       t.box.set_fixed_free_space('D', 5000);
     },
     "D:", "stops", {"archive_space"}},
    {"ModuleNotAtItsPath",
     [](PlanTest& t) { t.add_module(x_module(), 1234, 'B', false); }, "D:", "asks",
     {"module_missing"}},
    {"ModuleNotAtBaseLevel",
     [](PlanTest& t) {
       t.add_module(x_module());
       // Seven letters where the base level has six, so the file on C: is not the one the patch
       // was made for.
       t.box.put_file('C', "QRB/DLL/X.DLL", "xxxxxxx");
     },
     "D:", "stops", {"not_base_level"}},
    {"PatchToolMissing",
     [](PlanTest& t) {
       t.add_module(x_module());
       // The file is removed before the test calls write_package, so this case relies on
       // write_package not putting PATCH.EXE back. The same holds for the removed X.PAT further
       // down.
       std::remove(t.box.host_path('B', "PATCH.EXE").c_str());
     },
     "D:", "stops", {"patch_tool_missing"}},
    {"AttributeToolMissing",
     [](PlanTest& t) {
       t.add_module(x_module());
       // Unlike the patch tool, a missing attribute tool only makes the installer ask, so the
       // verdict is asks and not stops.
       std::remove(t.box.host_path('C', "QRB/ATRKIT.EXE").c_str());
     },
     "D:", "asks", {"attribute_tool_missing"}},
    {"PatchFileMissing",
     [](PlanTest& t) {
       t.add_module(x_module());
       std::remove(t.box.host_path('B', "X.PAT").c_str());
     },
     "D:", "stops", {"patch_file_missing"}},
    {"ArchivedCopyMissingForARefix",
     [](PlanTest& t) {
       // The log says that X.DLL was fixed before by package 1001 and archived on D:. No copy is
       // put there, which is what the case is about.
       t.put_install_log({FlowTest::old_record("X.DLL", "\\QRB\\DLL", 1001, "D:\\ARCHIVE\\X.DLL")});
       t.add_module(x_module());
     },
     "D:", "asks", {"archived_copy_missing"}},
    {"ArchivedCopyNotAtBaseLevel",
     [](PlanTest& t) {
       t.put_install_log({FlowTest::old_record("X.DLL", "\\QRB\\DLL", 1001, "D:\\ARCHIVE\\X.DLL")});
       t.add_module(x_module());
       // Now the archived copy is there, but with five bytes against the six of the base level.
       t.box.put_file('D', "ARCHIVE/X.DLL", "xxxxx");
     },
     "D:", "asks", {"archived_copy_not_base"}},
    {"ModuleLandsOnTheLogThroughALink",
     [](PlanTest& t) {
       // This module is entered by hand instead of through add_module: a manifest entry, its level
       // size and its file on B: have to agree. The 5 is the length of "fresh".
       t.manifest.entries.push_back(manifest_entry("LOGU001.QRB", "\\QRB\\LINK", 1234, 0, "", 0));
       t.manifest.level_sizes.push_back(5);
       t.box.put_file('B', "LOGU001.QRB", "fresh");
       // A relative link target is resolved from the directory that holds the link, so QRB/LINK
       // leads to QRB/INSTALL. The module's path looks harmless but reaches the installer's log,
       // and only a check that follows the link can notice it.
       if (symlink("INSTALL", t.box.host_path('C', "QRB/LINK").c_str()) != 0)
         ADD_FAILURE() << "cannot link";
     },
     "D:", "refused", {}, 0,
     "The module LOGU001.QRB would replace the installer's own file C:\\QRB\\LINK\\LOGU001.QRB"},
    {"ModuleLargerThanTheDiskette",
     [](PlanTest& t) {
       // The base level of 5000 bytes cannot fit on a diskette of 4096. Two codes follow, the
       // run's "diskettes" before the module's "module_too_big", and the second turns the verdict
       // from asks into stops.
       t.box.add_drive('A', "removable capacity=4096");
       t.add_module(x_module(5000));
     },
     "A:", "stops", {"diskettes", "module_too_big"}},
};

class PlanCaseTest : public PlanTest, public ::testing::WithParamInterface<PlanCase> {};

TEST_P(PlanCaseTest, VerdictAndConditions) {
  const PlanCase& c = GetParam();
  plan_check = false;  // the plan is the subject here
  c.stage(*this);
  // The snapshot must already hold the package files, because plan writes them again before it
  // starts the program.
  write_package();
  TreeSnapshot before = box.snapshot_all();
  RunResult r = plan(c.archive);
  // Planning must leave every drive as it was, whatever the verdict.
  EXPECT_EQ(box.snapshot_all(), before);
  nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << r.out << r.err;
  EXPECT_EQ(doc["verdict"], c.verdict);
  // Only ready gives status 0. A plan that asks, stops or is refused gives 1, so a script has to
  // read the verdict to tell these apart.
  EXPECT_EQ(r.status, c.verdict == "ready" ? 0 : 1);
  EXPECT_EQ(codes_of(doc), c.codes) << r.out;
  if (c.verdict == "refused") {
    EXPECT_EQ(doc["refused_by"], c.refused_by);
    // A refused plan goes into no module, which is why the refused cases above expect no codes at
    // all.
    EXPECT_TRUE(doc["modules"].empty());
  }
  if (!c.reason.empty()) {
    EXPECT_EQ(doc["reason"], c.reason);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlanCaseTest, ::testing::ValuesIn(plan_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Copies on diskettes of the capacity of the one in the drive: each
// rounded up to 512 bytes, a new diskette when the next does not fit.
TEST_F(PlanTest, CountsTheDiskettesTheCopiesNeed) {
  box.add_drive('A', "removable capacity=4096");
  add_module({"X.DLL", "\\QRB\\DLL", false, std::string(3000, 'x'), "x new"});
  add_module({"Y.DLL", "\\QRB\\DLL", false, std::string(1000, 'y'), "y new"});
  add_module({"Z.DLL", "\\QRB\\DLL", false, std::string(1100, 'z'), "z new"});
  RunResult r = plan("A:");
  nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << r.out;
  EXPECT_EQ(doc["archive"]["medium"], "diskettes");
  EXPECT_EQ(doc["archive"]["diskette_room"], 4096);
  // 3072 + 1024 fill the first; 1536 takes a second.
  EXPECT_EQ(doc["archive"]["diskettes"], 2);
  EXPECT_TRUE(doc["archive"]["too_big"].empty());
  // All three modules are in place and each copy fits, yet the verdict is asks: an archive on
  // diskettes is by itself enough to keep a plan from being ready.
  EXPECT_EQ(doc["verdict"], "asks");
}

TEST_F(PlanTest, TextNamesEveryModuleAndTheOutcome) {
  add_module(x_module());
  add_module({"Y.DLL", "\\QRB\\DLL", false, "y base", "y new"}, 1234, 'B', false);
  // Fixes the free space so that the text below can name an exact number.
  box.set_fixed_free_space('D', 100000);
  RunResult r = plan("D:", false);
  // The whole text is compared, so order and wording count. The 1024 bytes agree with two copies
  // of six bytes, each rounded up to 512. Y.DLL is left off C:, and its question stands under its
  // own line.
  EXPECT_EQ(r.out,
            "Package 1234:\n"
            "  X.DLL at C:\\QRB\\DLL\\X.DLL: first fix, patch\n"
            "  Y.DLL at C:\\QRB\\DLL\\Y.DLL: first fix, replacement\n"
            "    asks: module C:\\QRB\\DLL\\Y.DLL is not there: the installer asks for its "
            "directory\n"
            "Archive: 1024 bytes needed, 100000 free.\n"
            "The install would ask a question.\n");
  EXPECT_EQ(r.status, 1);
}

class StatusTest : public FlowTest {
 public:
  // Reads only the target drive, so no package is written first, unlike in plan.
  RunResult status(bool json = false) {
    std::vector<std::string> args = {"status", "C:"};
    if (json) args.insert(args.begin(), "--json");
    return box.run_program(QRB_BIN_DIR "/qrbadm", args);
  }
};

TEST_F(StatusTest, PackagesNewestLevelsAndAnUnfinishedInstallation) {
  LogRecord x1 = old_record("X.DLL", "\\QRB\\DLL", 1001, "D:\\ARCHIVE\\X.DLL");
  LogRecord y1 = old_record("Y.DLL", "\\QRB\\DLL", 1001, "A:\\ARCHIVE\\Y.DLL", "", "1001VOL");
  // The flag alone decides between "patched" and "replaced" in the text: Y.DLL has N and is listed
  // as replaced.
  y1.apply_patch = 'N';
  // This record has a backup path and no archive path, and it is expected to be listed as a re-fix
  // with a backup copy.
  LogRecord x2 = old_record("X.DLL", "\\QRB\\DLL", 1002, "", "D:\\BACKUP\\X.DLL");
  put_install_log({x1, y1, x2});
  // The work copy holds package 1003, which the log does not. It must be listed apart and must not
  // count as installed: the newest level of Y.DLL stays 1001.
  box.put_file('C', "QRB/INSTALL/LOGU001.BAK",
               log_file({old_record("Y.DLL", "\\QRB\\DLL", 1003, "", "D:\\BACKUP\\Y.DLL")}));
  RunResult r = status();
  EXPECT_EQ(r.out,
            "Installed on C:, oldest first:\n"
            "Package 1001\n"
            "  X.DLL in \\QRB\\DLL: first fix, patched, archive copy D:\\ARCHIVE\\X.DLL\n"
            "  Y.DLL in \\QRB\\DLL: first fix, replaced, archive copy A:\\ARCHIVE\\Y.DLL on "
            "diskette 1001VOL\n"
            "Package 1002\n"
            "  X.DLL in \\QRB\\DLL: re-fix, patched, backup copy D:\\BACKUP\\X.DLL\n"
            "Newest level of every module:\n"
            "  X.DLL: package 1002\n"
            "  Y.DLL: package 1001\n"
            "Unfinished installation: LOGU001.BAK holds records not yet in the log:\n"
            "  Package 1003\n"
            "    Y.DLL in \\QRB\\DLL: re-fix, patched, backup copy D:\\BACKUP\\Y.DLL\n");
  // The log itself reads well here; it is the unfinished installation that makes the status 1.
  EXPECT_EQ(r.status, 1);

  RunResult j = status(true);
  nlohmann::json doc = nlohmann::json::parse(j.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << j.out;
  EXPECT_EQ(doc["packages"].size(), 2u);
  EXPECT_EQ(doc["packages"][0]["modules"][1]["volume"], "1001VOL");
  // The entry is compared as a whole object, so an additional key in it would fail the test as
  // well.
  EXPECT_EQ(doc["newest"][0], (nlohmann::json{{"module", "X.DLL"}, {"package", 1002}}));
  EXPECT_EQ(doc["unfinished"]["work_copy"], true);
  EXPECT_EQ(doc["unfinished"]["work_packages"][0]["package"], 1003);
}

TEST_F(StatusTest, DamagedLogIsNamedAsTheInstallerNamesIt) {
  std::string log = log_file({old_record("X.DLL", "\\QRB\\DLL", 1001, "D:\\ARCHIVE\\X.DLL")});
  // Cutting 100 bytes off the end leaves the only record incomplete.
  box.put_file('C', "QRB/INSTALL/LOGU001.QRB", log.substr(0, log.size() - 100));
  RunResult listing = box.run({"C:"});
  RunResult r = status();
  EXPECT_EQ(r.status, 1);
  // An empty string is found in any text, so without this check a silent status would pass the
  // comparison below.
  ASSERT_FALSE(r.out.empty());
  EXPECT_NE(listing.out.find(r.out), std::string::npos) << listing.out << "\n" << r.out;
}

}  // namespace
}  // namespace qrb_e2e
