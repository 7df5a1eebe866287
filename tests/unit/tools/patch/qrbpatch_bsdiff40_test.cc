#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/module_digests.h"
#include "codec/sha256.h"
#include "patch/diff_scan.h"
#include "patch/patch_make.h"
#include "patch/qrbpatch_tool.h"
#include "tool_test_support.h"

namespace qrb::tools {
namespace {

// qrbpatch with a BSDIFF40 file: the module changes only when a digest
// file gives the level it starts at and the level the file makes.
class QrbpatchBsdiff40Test : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = random_bytes(12000, 71);
    target_ = edited(base_, 12, 72);
    std::string patch, error;
    MemorySource source(target_);
    MakeOptions options;
    options.kind = PatchKind::bsdiff40;
    ASSERT_TRUE(make_patch(base_, source, options, &patch, &error)) << error;
    write_host_file("X.PAT", patch);
  }

  std::string digests_for(const std::string& name, const std::string& base, const std::string& target) {
    ModuleDigests d;
    d.pak_num = 9;
    d.modules.push_back({name, base.size(), sha256_of(base), target.size(), sha256_of(target)});
    return encode_module_digests(d);
  }

  ScopedWorkDir dir_;
  std::string base_, target_;
};

TEST_F(QrbpatchBsdiff40Test, AppliesOnlyWhatTheDigestFileVouchesFor) {
  std::string other_base = base_;
  other_base[77] = static_cast<char>(other_base[77] ^ 0x10);
  std::string longer = target_ + "!";
  struct Case {
    const char* what;
    std::string module;   // X.DLL before
    std::string digests;  // MODULE.SHA's text; "" for none
    std::vector<std::string> options;
    int status;
    std::string after;    // X.DLL after
    const char* says;     // in the diagnostic, or the output
  } cases[] = {
      {"vouched for", base_, digests_for("x.dll", base_, target_), {}, 0, target_, "is at the new level"},
      {"already at the new level", target_, digests_for("X.DLL", base_, target_), {}, 0, target_,
       "already at the new level"},
      {"another module of the base size", other_base, digests_for("X.DLL", base_, target_), {}, 1, other_base,
       "not the level this patch applies to"},
      {"no digest file", base_, "", {}, 1, base_, "MODULE.SHA"},
      {"another module listed", base_, digests_for("Y.DLL", base_, target_), {}, 1, base_, "lists no module X.DLL"},
      {"another new size", base_, digests_for("X.DLL", base_, longer), {}, 1, base_, "gives the new level"},
      {"unchecked on request", base_, "", {"/UNCHECKED"}, 0, target_, "is at the new level"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_host_file("X.DLL", c.module);
    std::vector<std::string> args = c.options;
    if (!c.digests.empty()) {
      write_host_file("digests", c.digests);
      args.push_back("/DIGESTS:digests");
    }
    args.insert(args.end(), {"-f:X.DLL", "/NOSUBDIRSEARCH", "X.PAT"});
    ToolRun run = run_tool(run_qrbpatch, args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE((run.out + run.err).find(c.says), std::string::npos) << run.out << run.err;
    EXPECT_TRUE(read_host_file("X.DLL") == c.after);
  }
}

}  // namespace
}  // namespace qrb::tools
