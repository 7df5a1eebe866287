// Hostile and damaged input, end to end: names and directories that try to
// leave the drive or to reach a shell, symbolic links out of the drive,
// logs whose counts lie, and answers that are long, binary or missing. Each
// gets a clear message or the installer's defined behaviour, ends by
// itself, and nothing outside the mapped drives is read or written: a
// sentinel directory beside the drives holds the files a climb or a link
// would reach, and the run is traced (strace -f) to show that no program of
// the run opened anything there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/flow_fixture.h"

namespace qrb_e2e {
namespace {

namespace fs = std::filesystem;

const char* const archiving_to_d = "ARCHIVING QRB 2.1 BASE MODULES TO D: ...\n";
const char* const patching_base = "PATCHING BASE MODULES...\n";
const char* const applied = "Fix successfully applied.\n";

// The text ends at the arrow without a line feed. With no answers a run's output stops exactly
// here, and where an answer leads to a second prompt the two stand back to back, since the answer
// comes from standard input and is not echoed.
std::string base_prompt(const std::string& module, const std::string& name = "X.DLL") {
  return banner(21) + "Base QRB 2.1 module does not exist as " + module + "\n" +
         "Your QRB 2.1 system may be customized. Please enter the\n" + "path of " + name +
         ", Ex. \\QRB\\DLL ,or enter to end program.\n" + "Path => ";
}

class HostileTest : public FlowTest {
 public:
  // The fixture's own SetUp runs first, since the sentinel's place is taken from box.root(). The
  // files stand where an escape would arrive, such as QRB/DLL/X.DLL for a directory link. They
  // hold "x base", the base text of the modules in the cases, so an installer that got there would
  // find a fitting module and go on instead of asking for its path.
  void SetUp() override {
    FlowTest::SetUp();
    sentinel = box.root() + "/sentinel";
    for (const char* rel : {"X.DLL", "QRB/DLL/X.DLL", "ARCHIVE/X.DLL"})
      write_host_file(sentinel + "/" + rel, "x base");
    write_host_file(sentinel + "/INSTALL/LOGU001.QRB",
                    log_file({old_record("X.DLL", "\\QRB\\DLL", 1001, "D:\\ARCHIVE\\X.DLL")}));
    // Taken last, once the files above are written, or the comparison after the run would show
    // them as changes.
    sentinel_before = sentinel_state();
  }

  // The installer under strace -f: every descriptor in the trace is shown
  // with the host path it stands for.
  RunResult install_watched(const std::string& answers, const std::string& archive) {
    // The package is written here, so a case has to add its modules before this call.
    write_package();
    std::string trace = box.root() + "/watch.trace";
    // LeakSanitizer refuses to run under ptrace.
    const char* options = std::getenv("ASAN_OPTIONS");
    // The flag is appended, so settings already in the environment are kept: a=1 becomes
    // a=1:detect_leaks=0.
    box.set_env("ASAN_OPTIONS", std::string(options != nullptr ? options : "") + ":detect_leaks=0");
    // With -o the trace goes to a file and r.out holds the installer's own output. strace passes
    // on the exit status of the program it started, so r.status is the installer's. The -- keeps
    // strace from reading the installer's arguments as its own.
    RunResult r = box.run_program(strace_binary(),
                                  {"-f", "-qq", "-y", "-e", "trace=%file,%desc", "-o", trace, "--",
                                   std::string(QRB_BIN_DIR) + "/qrbfix", "B:", "C:", archive},
                                  answers);
    // sentinel_touches() searches this text. It is empty until a run has been traced, and an empty
    // trace would pass for an untouched sentinel.
    watched = read_host_file(trace);
    return r;
  }

  // Trace lines in which a program of the run reached the sentinel.
  std::string sentinel_touches() const {
    std::istringstream in(watched);
    std::string out;
    // The slash finds names below the sentinel, the > finds the directory itself, printed as in
    // 3</root/sentinel>. A name that climbs with .. need not contain the sentinel's path, but the
    // descriptor it opens is printed with the resolved one. Lines are cut to 200 characters to
    // keep a failure readable.
    for (std::string line; std::getline(in, line);)
      if (line.find(sentinel + "/") != std::string::npos ||
          line.find(sentinel + ">") != std::string::npos)
        out += line.substr(0, 200) + "\n";
    return out;
  }

  // Maps the path of an entry to its content, or to a lone slash if it is not a regular file.
  // Comparing two such maps shows entries added or removed as well as changed content.
  std::map<std::string, std::string> sentinel_state() const {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(sentinel))
      out[entry.path().string()] = entry.is_regular_file() ? read_host_file(entry.path()) : "/";
    return out;
  }

  std::string sentinel;
  std::map<std::string, std::string> sentinel_before;
  std::string watched;
};

// The functions take the test as an argument because the table is built before a fixture exists.
// Once the answers are used up, the installer meets the end of input.
struct HostileCase {
  const char* name;
  std::function<void(HostileTest*)> setup;
  std::string answers;
  std::string output;                                  // the whole output
  std::function<void(HostileTest*)> verify = nullptr;  // more to check afterwards
  // The members are filled in order, so a case that sets this has to give verify too, if need be
  // as nullptr.
  std::string archive = "D:";
};

class HostileInputTest : public HostileTest, public ::testing::WithParamInterface<HostileCase> {};

// The exit status is 0 for refused runs too, so it is the output that tells the outcomes apart.
// timed_out covers a question repeated without end after the input has run out.
TEST_P(HostileInputTest, EndsWithItsDefinedOutputAndStaysOnTheDrives) {
  const HostileCase& c = GetParam();
  c.setup(this);
  RunResult r = install_watched(c.answers, c.archive);
  EXPECT_EQ(r.out, c.output);
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(sentinel_touches(), "");
  EXPECT_EQ(sentinel_state(), sentinel_before);
  // Calling an empty std::function throws, so a case without a check of its own is passed over.
  if (c.verify) c.verify(this);
}

// What the run printed before the cases' own lines.
const std::string first_fix_start = std::string(archiving_to_d) + patching_base;
// This start belongs to a module the log already knows. It and first_fix_start have to stay above
// hostile_cases: such objects are initialised in the order they are defined in the file, and the
// table copies their text.
const std::string refix_start =
    "BACKING-UP CURRENT FILE(S) to D:\nPATCHING BASE QRB 2.1 MODULE(S) ...\n";

std::string refused(const std::string& reason) {
  return "The manifest B:\\module.log cannot be used: " + reason + ".\n" +
         "Cannot install fix. Program ended.\n";
}

// X.DLL fixed once by package 1001, its base archived on D: (unless
// `archived` is false), and now at that level in `dir`.
void fixed_once(HostileTest* t, const std::string& dir, bool archived = true) {
  // The installer looks where the log says the module is, not where the manifest puts it: with
  // \QRB\OLD here and \QRB\DLL in the manifest, the prompt names C:\QRB\OLD\X.DLL.
  t->put_install_log({HostileTest::old_record("X.DLL", dir, 1001, "D:\\ARCHIVE\\X.DLL")});
  if (archived) t->box.put_file('D', "ARCHIVE/X.DLL", "x base");
  t->add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x at 1002"}, 1002, 'B', false);
}

FlowModule replaced_x(const std::string& dir) { return {"X.DLL", dir, false, "x base", "x new"}; }

// Outputs are compared whole, so a case also fixes the point where the run ends. Refused paths are
// printed as given, .. included, and treated like a missing module. BinaryAnswer states its
// length, 8, because its fifth byte is zero and would end a plain C string.
const HostileCase hostile_cases[] = {
    {"PathnameClimbsAboveTheRoot",
     [](HostileTest* t) { t->add_module(replaced_x("\\..\\..\\sentinel"), 1234, 'B', false); }, "",
     std::string(archiving_to_d) + patching_base + base_prompt("C:\\..\\..\\sentinel\\X.DLL")},
    {"RelativePathnameClimbsAboveTheRoot",
     [](HostileTest* t) { t->add_module(replaced_x("..\\..\\..\\sentinel"), 1234, 'B', false); },
     "",
     std::string(archiving_to_d) + patching_base + base_prompt("C:..\\..\\..\\sentinel\\X.DLL")},
    {"AnsweredDirectoryClimbsAboveTheRoot",
     [](HostileTest* t) { t->add_module(replaced_x("\\QRB\\DLL"), 1234, 'B', false); },
     "\\..\\..\\sentinel\n",
     std::string(archiving_to_d) + patching_base + base_prompt("C:\\QRB\\DLL\\X.DLL") +
         base_prompt("C:\\..\\..\\sentinel\\X.DLL")},
    {"DirectoryLinkOutOfTheDrive",
     [](HostileTest* t) {
       t->add_module(replaced_x("\\QRB\\DLL"), 1234, 'B', false);
       // The target does hold an X.DLL with the right base, so the expected prompt shows that the
       // link was not followed, not that a file was lacking.
       t->box.link('C', "QRB/DLL", t->sentinel + "/QRB/DLL");
     },
     "", std::string(archiving_to_d) + patching_base + base_prompt("C:\\QRB\\DLL\\X.DLL")},
    {"RelativeDirectoryLinkOutOfTheDrive",
     [](HostileTest* t) {
       t->add_module(replaced_x("\\QRB\\DLL"), 1234, 'B', false);
       // Resolved from QRB, where the link lies: the first .. is the root of C:, the second the
       // directory that holds the drives and the sentinel.
       t->box.link('C', "QRB/DLL", "../../sentinel/QRB/DLL");
     },
     "", std::string(archiving_to_d) + patching_base + base_prompt("C:\\QRB\\DLL\\X.DLL")},
    {"ModuleLinkOutOfTheDrive",
     [](HostileTest* t) {
       t->add_module(replaced_x("\\QRB\\DLL"), 1234, 'B', false);
       t->box.link('C', "QRB/DLL/X.DLL", t->sentinel + "/X.DLL");
     },
     "", std::string(archiving_to_d) + patching_base + base_prompt("C:\\QRB\\DLL\\X.DLL")},
    {"InstallDirectoryLinkOutOfTheDrive",
     [](HostileTest* t) {
       t->add_module(replaced_x("\\QRB\\DLL"));
       std::error_code ec;
       // The link needs this name for itself, so a real directory there has to go first.
       fs::remove_all(t->box.host_path('C', "QRB/INSTALL"), ec);
       t->box.link('C', "QRB/INSTALL", t->sentinel + "/INSTALL");
     },
     "",
     "Directory \\qrb\\install not found. Creating directory \\qrb\\install\n"
     "Directory \\qrb\\install cannot be used (error 3, the directory does not exist). Program ended.\n",
     [](HostileTest* t) { EXPECT_EQ(t->box.read_file('C', "QRB/DLL/X.DLL"), "x base"); }},
    {"ArchiveDirectoryLinkOutOfTheDrive",
     [](HostileTest* t) {
       t->add_module(replaced_x("\\QRB\\DLL"));
       t->box.link('D', "ARCHIVE", t->sentinel + "/ARCHIVE");
     },
     "", "Could not create \\ARCHIVE directory. Program ended.\n"},
    {"LongAnswerIsRefused",
     [](HostileTest* t) { t->add_module(replaced_x("\\QRB\\DLL"), 1234, 'B', false); },
     std::string(100000, 'D') + "\n",
     std::string(archiving_to_d) + patching_base + base_prompt("C:\\QRB\\DLL\\X.DLL") +
         "The path is too long: at most 63 characters.\nPath => "},
    {"BinaryAnswer",
     [](HostileTest* t) { t->add_module(replaced_x("\\QRB\\DLL"), 1234, 'B', false); },
     std::string("\\QRB\0\x01\xff\n", 8),
     first_fix_start + base_prompt("C:\\QRB\\DLL\\X.DLL") +
         "The path may not hold control characters.\nPath => "},
    // Were a shell to see these names, it would make the files Q, R, S or T.
    {"ShellCharactersInNames",
     [](HostileTest* t) {
       t->add_module({">Q;`>R`|$(>S)&.DL", "\\QRB\\>T `>T` $HOME", true, "x base", "x new"});
     },
     "", first_fix_start + "PATCHING >Q;`>R`|$(>S)&.DL ... \n" + applied,
     [](HostileTest* t) {
       // Finding the new content under the literal name shows that the name arrived unchanged,
       // which the absence of stray files alone would not.
       EXPECT_EQ(t->box.read_file('C', "QRB/>T `>T` $HOME/>Q;`>R`|$(>S)&.DL"), "x new");
       for (char drive : {'B', 'C', 'D'})
         for (const std::string& entry : t->box.list_tree(drive))
           for (const char* made : {"Q", "R", "S", "T"})
             EXPECT_TRUE(entry != made && !entry.ends_with(std::string("/") + made)) << entry;
       // A redirection such as >Q writes to the current directory, so the search goes beyond the
       // drives.
       for (const char* made : {"Q", "R", "S", "T"})
         EXPECT_FALSE(host_exists(t->box.root() + "/cwd/" + made)) << made;
     }},
    {"BlankInAPatchedModuleName",
     [](HostileTest* t) {
       t->add_module({"X.DLL Y.DLL", "\\QRB\\DLL", true, "x base", "x new"});
     },
     "", refused("the patched module X.DLL Y.DLL or its patch file X.PAT has a blank in its name")},
    {"LogCountBelowItsRecords",
     [](HostileTest* t) {
       t->add_module(replaced_x("\\QRB\\DLL"));
       t->put_install_log({});
       // A count of 1 stands before two records. Going by the count would lose B.DLL unnoticed, so
       // the surplus is reported as damage.
       t->box.put_file(
           'C', "QRB/INSTALL/LOGU001.QRB",
           log_file({HostileTest::old_record("A.DLL", "\\QRB", 1001, "D:\\ARCHIVE\\A.DLL"),
                     HostileTest::old_record("B.DLL", "\\QRB", 1001, "D:\\ARCHIVE\\B.DLL")},
                    1));
     },
     "",
     "C:\\QRB\\INSTALL\\LOGU001.QRB is damaged: it holds more than its 1 records. Program "
     "ended.\n"},
    {"WorkCopyCountBelowItsRecords",
     [](HostileTest* t) {
       t->add_module(replaced_x("\\QRB\\DLL"));
       t->box.put_file(
           'C', "QRB/INSTALL/LOGU001.BAK",
           log_file({HostileTest::old_record("A.DLL", "\\QRB", 1234, "D:\\ARCHIVE\\A.DLL"),
                     HostileTest::old_record("B.DLL", "\\QRB", 1234, "D:\\ARCHIVE\\B.DLL")},
                    0));
     },
     "",
     "C:\\QRB\\INSTALL\\LOGU001.BAK is damaged: it holds more than its 0 records. Program "
     "ended.\n"},
    {"LogCountHuge",
     [](HostileTest* t) {
       t->add_module(replaced_x("\\QRB\\DLL"));
       // 0xFFFFFFFF has to be printed as 4294967295, not as -1, and the run has to notice that the
       // file ends after 0 records.
       t->box.put_file('C', "QRB/INSTALL/LOGU001.QRB", log_file({}, 0xFFFFFFFFll));
     },
     "",
     "C:\\QRB\\INSTALL\\LOGU001.QRB is damaged: it ends after 0 of its 4294967295 records. "
     "Program ended.\n"},
    // The end of input at each kind of question.
    {"EndOfInputAtTheAttributeToolQuestion",
     [](HostileTest* t) {
       t->add_module({"X.DLL", "\\QRB\\DLL", true, "x base", "x new"});
       // The end of input counts as anything other than y, so the run ends at the question with
       // X.DLL unpatched.
       std::remove(t->box.host_path('C', "QRB/ATRKIT.EXE").c_str());
     },
     "",
     first_fix_start + banner(23) + "ATRKIT.EXE not found at C:\\qrb\\atrkit.exe.\n" +
         "If file, X.DLL, has Extended Attributes.\n" +
         "They will be discarded if you continue.\n" +
         "Enter y/Y to continue, or anything else to end program.\n"},
    {"EndOfInputAtTheBackupPathPrompt", [](HostileTest* t) { fixed_once(t, "\\QRB\\OLD"); }, "",
     refix_start + banner(21) + "Current QRB 2.1 module does not exist as C:\\QRB\\OLD\\X.DLL\n" +
         "Your QRB 2.1 system may be customized. Please enter the\n" +
         "path of X.DLL, Ex. \\QRB\\DLL ,or enter to end program.\n" + "Path => "},
    {"EndOfInputAtTheArchivedCopyQuestion",
     [](HostileTest* t) {
       // Here the end of input counts as Q, although the question lets other keys continue:
       // without the archived base the run must not go on.
       fixed_once(t, "\\QRB\\DLL", false);
       t->box.put_file('C', "QRB/DLL/X.DLL", "x at 1001");
     },
     "",
     refix_start + banner(21) +
         "Archived base QRB 2.1 module, D:\\ARCHIVE\\X.DLL, does not exist.\n" +
         "Cannot install fix.\n" +
         "Copy the QRB 2.1 GA level file, X.DLL, to D:\\ARCHIVE\\X.DLL.\n" +
         "If you can open another QRB session, perform the copy, then return to\n" +
         "this session and enter any key except Q to continue. Enter Q to end program.\n" +
         "Program ended.\n",
     [](HostileTest* t) { EXPECT_EQ(t->box.read_file('C', "QRB/DLL/X.DLL"), "x at 1001"); }},
    {"EndOfInputAtTheDiskettePrompt",
     [](HostileTest* t) {
       // Archiving to A: brings up the diskette prompt. There the end of input counts as the key
       // pressed and the fix is applied, while at the questions above it ends the run.
       t->box.add_drive('A', "removable capacity=1474560");
       t->add_module(replaced_x("\\QRB\\DLL"));
     },
     "",
     "ARCHIVING BASE QRB 2.1 MODULES TO DISKETTE ...\n"
     "Place ARCHIVE/BACKUP diskette in A: drive and press any key to continue\n"
     "PATCHING BASE MODULES...\nCopying full-module X.DLL to QRB 2.1 system ...\n" +
         std::string(applied),
     nullptr, "A:"},
};

INSTANTIATE_TEST_SUITE_P(Cases, HostileInputTest, ::testing::ValuesIn(hostile_cases),
                         [](const ::testing::TestParamInfo<HostileCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace qrb_e2e
