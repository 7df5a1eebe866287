// The command lines of the tools that users type by hand, qrbdiff and
// qrbpack, run through the built programs. Every spelling of a request
// (short or long option, value joined or apart, abbreviations, combined
// letters, options after the files, "--" before a file named like an
// option) gives exactly what the spelling that scripts have always used
// gives; a wrong command line ends with status 2, one line on standard
// error and nothing written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/real_tools_scene.h"

namespace qrb_e2e {
namespace {

namespace fs = std::filesystem;

using Words = std::vector<std::string>;

// Puts a space before each word once there is text already, so {"-t", "2", "OLD"} becomes "-t 2
// OLD" with no blank at either end. The tests use the result only as a trace label that tells
// which table row failed.
std::string joined(const Words& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// Every path hangs off the sandbox root: src holds the inputs, the built package and the outputs,
// and cwd holds copies under names that look like options. The tables write commands with
// placeholder words, and run() turns them into paths just before the program starts.
class ToolCommandLineTest : public ::testing::Test {
 protected:
  // Lays out one set of inputs for both tools: X.DLL and Y.DLL at two levels, a base tree for
  // --check, and a description that patches X.DLL and replaces Y.DLL, so that a package built from
  // it holds both kinds of module.
  void SetUp() override {
    src = box.root() + "/src";
    cwd = box.root() + "/cwd";
    old_bytes = level_bytes(5, 60000, "ga");
    new_bytes = level_bytes(5, 61000, "level-3");
    write_host_file(src + "/ga/X.DLL", old_bytes);
    write_host_file(src + "/v3/X.DLL", new_bytes);
    write_host_file(src + "/ga/Y.DLL", "Y at the base level\n");
    write_host_file(src + "/v3/Y.DLL", "Y at level 3\n");
    // The base tree mirrors the dir= values of the description below: \QRB\DLL becomes
    // base/QRB/DLL and \QRB becomes base/QRB. A change to one must be made in the other too, or
    // --check looks for modules that are not there.
    write_host_file(src + "/base/QRB/DLL/X.DLL", old_bytes);
    write_host_file(src + "/base/QRB/Y.DLL", "Y at the base level\n");
    write_host_file(src + "/desc.txt",
                    "package 3\n"
                    "module X.DLL dir=\\QRB\\DLL base=ga/X.DLL new=v3/X.DLL patch\n"
                    "module Y.DLL dir=\\QRB base=ga/Y.DLL new=v3/Y.DLL replace\n");
    // Files named like options, reachable only after "--".
    write_host_file(cwd + "/-old", old_bytes);
    // These hold the same bytes as OLD and NEW. The row that names "-old" and "-new" can therefore
    // be compared byte for byte with a patch made from the ordinary paths.
    write_host_file(cwd + "/-new", new_bytes);
    write_host_file(cwd + "/-desc", read_host_file(src + "/desc.txt"));
    // The description names its modules by relative paths such as ga/X.DLL, so the copy called
    // -desc needs the same tree beside it.
    for (const char* rel : {"ga/X.DLL", "v3/X.DLL", "ga/Y.DLL", "v3/Y.DLL"})
      write_host_file(cwd + "/" + rel, read_host_file(src + "/" + rel));
  }

  // The words with their placeholders made paths: OLD and NEW the two
  // levels, OUT the file or directory written (one per run), DESC the
  // description, PKG a built package, BASE its base tree, TOOL a patch tool.
  Words expand(const Words& words, const std::string& out) const {
    // A placeholder counts only when it is the whole word; anything else, such as "-desc" or
    // "-t2", passes through as written. The two joined forms, --patch-tool=TOOL and --show=PKG,
    // have branches of their own, and a new joined placeholder would need one too, or the program
    // would get the bare word.
    Words result;
    for (const std::string& w : words) {
      if (w == "OLD") result.push_back(src + "/ga/X.DLL");
      else if (w == "NEW") result.push_back(src + "/v3/X.DLL");
      else if (w == "OUT") result.push_back(out);
      else if (w == "DESC") result.push_back(src + "/desc.txt");
      else if (w == "PKG") result.push_back(src + "/pkg");
      else if (w == "BASE") result.push_back(src + "/base");
      else if (w == "TOOL") result.push_back(src + "/tool");
      else if (w.rfind("--patch-tool=", 0) == 0 && w.substr(13) == "TOOL") result.push_back("--patch-tool=" + src + "/tool");
      else if (w == "--show=PKG") result.push_back("--show=" + src + "/pkg");
      else result.push_back(w);
    }
    return result;
  }

  // The out argument matters only to rows that contain OUT; for the others it is ignored, and an
  // empty string will do.
  RunResult run(const std::string& program, const Words& words, const std::string& out) {
    return box.run_program(program, expand(words, out));
  }

  // Here PKG stands in the output position, so the package lands in src/pkg, where the --show and
  // --check rows later read it. Tests with such rows must call this first.
  void build_reference_package() {
    RunResult built = run("qrbpack", {"DESC", "PKG"}, "");
    ASSERT_EQ(built.status, 0) << built.err;
  }

  // A patch tool that differs from the build's, so that its copy shows
  // which one a package got.
  void write_other_tool() {
    write_host_file(src + "/tool", read_host_file(tool_binary("qrbpatch")) + "another build");
  }

  Sandbox box;
  std::string src, cwd, old_bytes, new_bytes;
};

// Both lists hold placeholders, and each is expanded with its own output path, so the two runs of
// a row never write to the same place.
struct Spelling {
  Words words;
  Words reference;  // the same request as scripts spell it
};

// Each row runs twice, first as scripts spell it and then as the row spells it, and the two
// patches must be identical. Standard output must be empty even in rows without a quiet option,
// such as "-t 2".
TEST_F(ToolCommandLineTest, EverySpellingOfAQrbdiffRequestMakesTheSamePatch) {
  // In "-qt2" the letter q takes no value and t takes the rest of the word, so it equals --quiet
  // with --threads=2.
  const Spelling cases[] = {
      {{"-q", "OLD", "NEW", "OUT"}, {"--quiet", "OLD", "NEW", "OUT"}},
      {{"OLD", "NEW", "OUT", "--quiet"}, {"--quiet", "OLD", "NEW", "OUT"}},
      {{"--qu", "OLD", "NEW", "OUT"}, {"--quiet", "OLD", "NEW", "OUT"}},
      {{"-t", "2", "OLD", "NEW", "OUT"}, {"--threads=2", "OLD", "NEW", "OUT"}},
      {{"-t2", "OLD", "NEW", "OUT"}, {"--threads=2", "OLD", "NEW", "OUT"}},
      {{"--threads", "2", "OLD", "NEW", "OUT"}, {"--threads=2", "OLD", "NEW", "OUT"}},
      {{"--thr=2", "OLD", "NEW", "OUT"}, {"--threads=2", "OLD", "NEW", "OUT"}},
      {{"-qt2", "OLD", "NEW", "OUT"}, {"--threads=2", "--quiet", "OLD", "NEW", "OUT"}},
      {{"OLD", "-t", "2", "NEW", "-q", "OUT"}, {"--threads=2", "--quiet", "OLD", "NEW", "OUT"}},
      {{"--format", "bsdiff40", "OLD", "NEW", "OUT"}, {"--format=bsdiff40", "OLD", "NEW", "OUT"}},
      {{"-f", "bsdiff40", "OLD", "NEW", "OUT"}, {"--format=bsdiff40", "OLD", "NEW", "OUT"}},
      {{"-fqrb", "OLD", "NEW", "OUT"}, {"--format=qrb", "OLD", "NEW", "OUT"}},
      {{"--", "-old", "-new", "OUT"}, {"OLD", "NEW", "OUT"}},
  };
  // Numbering the outputs by row gives each run a fresh path, so a patch left by an earlier row
  // cannot satisfy the existence check of a later one.
  int n = 0;
  for (const Spelling& c : cases) {
    SCOPED_TRACE(joined(c.words));
    std::string mine = src + "/mine" + std::to_string(n), theirs = src + "/theirs" + std::to_string(n);
    ++n;
    RunResult ref = run("qrbdiff", c.reference, theirs);
    RunResult got = run("qrbdiff", c.words, mine);
    // Without a good reference patch there is nothing to compare with, so this failure ends the
    // test, while a wrong status of the tried spelling lets the other checks still report.
    ASSERT_EQ(ref.status, 0) << ref.err;
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "");
    ASSERT_TRUE(fs::exists(mine));
    // Comparing inside EXPECT_TRUE keeps the binary contents of both patches out of the failure
    // message.
    EXPECT_TRUE(read_host_file(mine) == read_host_file(theirs));
  }
}

TEST_F(ToolCommandLineTest, EverySpellingOfAQrbpackRequestGivesTheSameResult) {
  build_reference_package();
  write_other_tool();
  // The order matters: the check after the loop reads mine4, the output of the fifth row,
  // "--patch-tool TOOL". A row added above it would shift that number.
  const Spelling cases[] = {
      {{"-q", "DESC", "OUT"}, {"DESC", "OUT"}},
      {{"--quiet", "DESC", "OUT"}, {"DESC", "OUT"}},
      {{"DESC", "OUT", "-q"}, {"DESC", "OUT"}},
      {{"--", "-desc", "OUT"}, {"DESC", "OUT"}},
      {{"--patch-tool", "TOOL", "DESC", "OUT"}, {"--patch-tool=TOOL", "DESC", "OUT"}},
      {{"DESC", "--patch-tool", "TOOL", "OUT"}, {"--patch-tool=TOOL", "DESC", "OUT"}},
      {{"--show=PKG"}, {"--show", "PKG"}},
      {{"PKG", "--show"}, {"--show", "PKG"}},
      {{"--sh", "PKG"}, {"--show", "PKG"}},
      {{"--show", "--", "PKG"}, {"--show", "PKG"}},
      {{"PKG", "--check", "BASE"}, {"--check", "PKG", "BASE"}},
      {{"--che", "PKG", "BASE"}, {"--check", "PKG", "BASE"}},
      {{"--check", "--diskette", "1474560", "PKG", "BASE"}, {"--check", "--diskette=1474560", "PKG", "BASE"}},
      {{"--check", "--disk=1474560", "PKG", "BASE"}, {"--check", "--diskette=1474560", "PKG", "BASE"}},
  };
  int n = 0;
  for (const Spelling& c : cases) {
    SCOPED_TRACE(joined(c.words));
    std::string mine = src + "/mine" + std::to_string(n), theirs = src + "/theirs" + std::to_string(n);
    ++n;
    RunResult ref = run("qrbpack", c.reference, theirs);
    RunResult got = run("qrbpack", c.words, mine);
    ASSERT_EQ(ref.status, 0) << ref.err;
    EXPECT_EQ(got.status, 0);
    // The --show and --check rows print results, so the output is held against the reference run
    // and not against nothing. For the rows that build, this also means that the text cannot name
    // the output directory, since mine0 and theirs0 differ.
    EXPECT_EQ(got.out, ref.out);
    EXPECT_EQ(got.err, ref.err);
    // Rows with --show or --check have no OUT, so neither directory may exist and the comparison
    // of files is skipped. Rows that build must have made both.
    ASSERT_EQ(fs::exists(theirs), fs::exists(mine));
    if (!fs::exists(theirs)) continue;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(theirs)) names.push_back(entry.path().filename());
    // The loop below visits only the names in the reference package; equal counts rule out an
    // extra file in the other one.
    EXPECT_EQ(names.size(), static_cast<std::size_t>(std::distance(fs::directory_iterator(mine), {})));
    for (const std::string& name : names)
      EXPECT_TRUE(read_host_file(mine + "/" + name) == read_host_file(theirs + "/" + name)) << name;
  }
  // A package built with another patch tool carries that one.
  EXPECT_TRUE(read_host_file(src + "/mine4/PATCH.EXE") == read_host_file(src + "/tool"));
}

// The --help text serves as the yardstick for the other help spellings, after its start has been
// checked by itself. The words go to run_program without expand(), so OLD is a literal word here
// and names no prepared file: help must answer before operands are counted or opened.
TEST_F(ToolCommandLineTest, HelpAndVersionAnswerToEachSpelling) {
  for (const std::string program : {"qrbdiff", "qrbpack"}) {
    RunResult help = box.run_program(program, {"--help"});
    ASSERT_EQ(help.status, 0);
    // Searching backwards from position 0 can match only at the very start, so this tests a
    // prefix.
    ASSERT_EQ(help.out.rfind("usage: " + program + " [-q]", 0), 0u) << help.out;
    for (const Words& words : {Words{"-h"}, Words{"/?"}, Words{"--he"}, Words{"-qh"}, Words{"OLD", "--help"}}) {
      SCOPED_TRACE(program + " " + joined(words));
      RunResult r = box.run_program(program, words);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, help.out);
      EXPECT_EQ(r.err, "");
    }
    for (const Words& words : {Words{"--version"}, Words{"-V"}, Words{"--vers"}}) {
      SCOPED_TRACE(program + " " + joined(words));
      RunResult r = box.run_program(program, words);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, program + " " + QRB_VERSION + "\n");
      EXPECT_EQ(r.err, "");
    }
  }
}

// The err text is the whole of standard error, newline included, not a fragment to search for.
struct Mistake {
  std::string program;
  Words words;
  std::string err;
};

TEST_F(ToolCommandLineTest, AWrongCommandLineIsToldOnOneLineWithStatus2) {
  // With a real package in place, a row such as "--check PKG" can fail only for its missing
  // operand and not for a missing package.
  build_reference_package();
  const std::string see = " (see --help)\n";
  // The thread counts 0 and 65 lie just outside the range 1 to 64, and 4x shows that a number with
  // trailing text is refused, not cut to 4. After "--" the word -q is a fourth operand, hence the
  // message about OLD, NEW and PATCH.
  const Mistake cases[] = {
      {"qrbdiff", {"--bogus", "OLD", "NEW", "OUT"}, "qrbdiff: unrecognized option '--bogus'" + see},
      {"qrbdiff", {"OLD", "NEW", "OUT", "--bogus=1"}, "qrbdiff: unrecognized option '--bogus'" + see},
      {"qrbdiff", {"-x", "OLD", "NEW", "OUT"}, "qrbdiff: invalid option -- 'x'" + see},
      {"qrbdiff", {"-qx", "OLD", "NEW", "OUT"}, "qrbdiff: invalid option -- 'x'" + see},
      {"qrbdiff", {"--quiet", "-xq", "OLD", "NEW", "OUT"}, "qrbdiff: invalid option -- 'x'" + see},
      {"qrbdiff", {"--quiet=yes", "OLD", "NEW", "OUT"}, "qrbdiff: option '--quiet' doesn't allow an argument" + see},
      {"qrbdiff", {"OLD", "NEW", "OUT", "--threads"}, "qrbdiff: option '--threads' requires an argument" + see},
      {"qrbdiff", {"OLD", "NEW", "OUT", "-t"}, "qrbdiff: option requires an argument -- 't'" + see},
      {"qrbdiff", {"-t", "0", "OLD", "NEW", "OUT"}, "qrbdiff: --threads wants 1 to 64\n"},
      {"qrbdiff", {"--threads=65", "OLD", "NEW", "OUT"}, "qrbdiff: --threads wants 1 to 64\n"},
      {"qrbdiff", {"--threads=4x", "OLD", "NEW", "OUT"}, "qrbdiff: --threads wants 1 to 64\n"},
      {"qrbdiff", {"--format=zip", "OLD", "NEW", "OUT"}, "qrbdiff: --format wants qrb or bsdiff40, not \"zip\"\n"},
      {"qrbdiff", {"OLD", "OUT"}, "qrbdiff: give OLD, NEW and PATCH (see --help)\n"},
      {"qrbdiff", {"--", "OLD", "NEW", "OUT", "-q"}, "qrbdiff: give OLD, NEW and PATCH (see --help)\n"},
      {"qrbpack", {"--bogus", "DESC", "OUT"}, "qrbpack: unrecognized option '--bogus'" + see},
      {"qrbpack", {"-x", "DESC", "OUT"}, "qrbpack: invalid option -- 'x'" + see},
      {"qrbpack", {"--check=yes", "PKG", "BASE"}, "qrbpack: option '--check' doesn't allow an argument" + see},
      {"qrbpack", {"DESC", "OUT", "--patch-tool"}, "qrbpack: option '--patch-tool' requires an argument" + see},
      {"qrbpack", {"--show"}, "qrbpack: wrong command line" + see},
      {"qrbpack", {"--show", "PKG", "--check", "BASE"}, "qrbpack: wrong command line" + see},
      {"qrbpack", {"--show", "PKG", "--show", "PKG"}, "qrbpack: wrong command line" + see},
      {"qrbpack", {"--check", "PKG"}, "qrbpack: wrong command line" + see},
      {"qrbpack", {"DESC"}, "qrbpack: wrong command line" + see},
      {"qrbpack", {"DESC", "OUT", "more"}, "qrbpack: wrong command line" + see},
      {"qrbpack", {"--diskette", "1474560", "DESC", "OUT"}, "qrbpack: --diskette goes with --check only\n"},
      {"qrbpack",
       {"--check", "--diskette", "1.44M", "PKG", "BASE"},
       "qrbpack: --diskette wants a number of bytes above 0, not \"1.44M\"\n"},
  };
  for (const Mistake& c : cases) {
    SCOPED_TRACE(c.program + " " + joined(c.words));
    // One path serves all rows because no row may create it; if one did, the rows after it would
    // fail as well.
    std::string out = src + "/never";
    RunResult r = run(c.program, c.words, out);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
}  // namespace qrb_e2e
