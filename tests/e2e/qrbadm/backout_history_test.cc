// Random histories of cumulative packages and single fixes, each built by
// qrbpack and installed by the real installer with the real tools on a
// fixed archive drive, then backed out newest first down to the base
// system and installed again. After every step the modules (bytes and
// extended attributes) and the log's records must be what they were at the
// same point before: a back-out leaves what stood before its package's
// install, and the second pass through the history leaves what the first
// did.
//
// Each history comes from one seed, printed with every failure. The cases
// run a few seeds each; QRB_HISTORY_SEEDS sets how many seeds every case
// runs, and QRB_HISTORY_SEED runs that one seed alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "e2e/real_tools_scene.h"

namespace qrb_e2e {
namespace {

constexpr int history_cases = 8;
constexpr int default_seeds_per_case = 6;

const std::vector<std::string> module_names = {"X.DLL", "Y.DLL", "Z.DLL"};

struct ModuleState {
  std::string bytes;
  Xattrs xattrs;
  bool operator==(const ModuleState&) const = default;
};

// What a back-out and an install must leave exactly as it stood: every
// module of the history, and the log's records.
struct SystemState {
  std::map<std::string, ModuleState> modules;
  std::string records;  // the log's records as bytes; none when there is no log
  bool operator==(const SystemState&) const = default;
};

std::string describe(const SystemState& s) {
  std::string out;
  for (const auto& [name, m] : s.modules) {
    out += name + ": " + std::to_string(m.bytes.size()) + " bytes, sha256 " +
           host_sha256(m.bytes).substr(0, 16) + ", attributes";
    for (const auto& [key, value] : m.xattrs) out += " " + key + "=" + value;
    out += "\n";
  }
  ParsedLog log = parse_log_file(s.records);
  out += "log:";
  for (const LogRecord& r : log.records)
    out += " " + std::to_string(r.pak_num) + "/" + field_text(r.module_name) +
           (field_text(r.backup_path).empty() ? "(first)" : "(re-fix)");
  return out + "\n";
}

struct PackageModule {
  std::string name;
  bool replace = false;
  std::string bytes;
  Xattrs xattrs;  // of a replacement, which it carries onto the target
};

struct Package {
  int number = 0;
  std::vector<PackageModule> modules;
};

// A history: the base levels and a few packages, cumulative ones with
// rising numbers, single fixes among them. New levels keep or change their
// module's size at random, so that only the digests tell them apart.
struct History {
  std::map<std::string, ModuleState> base;
  std::vector<Package> packages;
};

History make_history(unsigned seed) {
  std::mt19937 random(seed);
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  History h;
  std::map<std::string, std::size_t> sizes;
  for (const std::string& name : module_names) {
    sizes[name] = static_cast<std::size_t>(pick(600, 2400));
    Xattrs xattrs;
    if (pick(0, 2) != 0) xattrs["user.qrb.type"] = "base-" + name;
    h.base[name] = {level_bytes(seed * 7 + static_cast<unsigned>(name[0]), sizes[name], "base"), xattrs};
  }
  int cumulative = 0;
  int single = 1000 + pick(0, 50) * 10;
  int count = pick(2, 5);
  for (int p = 0; p < count; ++p) {
    Package package;
    package.number = pick(0, 1) == 0 ? (cumulative += pick(1, 30)) : (single += pick(1, 40));
    for (const std::string& name : module_names) {
      if (pick(0, 2) == 0) continue;
      PackageModule m{name, pick(0, 2) == 0, "", {}};
      if (pick(0, 2) == 0) sizes[name] = static_cast<std::size_t>(pick(600, 2400));
      m.bytes = level_bytes(seed * 131 + static_cast<unsigned>(package.number * 3 + name[0]),
                            sizes[name], "level " + std::to_string(package.number));
      if (m.replace && pick(0, 1) == 0) m.xattrs["user.qrb.type"] = "new-" + std::to_string(package.number);
      package.modules.push_back(m);
    }
    if (package.modules.empty()) package.modules.push_back({module_names[static_cast<std::size_t>(pick(0, 2))], false,
                                                           level_bytes(seed + 5, sizes["X.DLL"], "lone"), {}});
    h.packages.push_back(package);
  }
  return h;
}

class BackoutHistoryTest : public RealToolsScene, public ::testing::WithParamInterface<int> {
 protected:
  SystemState state() const {
    SystemState s;
    for (const std::string& name : module_names)
      s.modules[name] = {box.read_file('C', "QRB/DLL/" + name), box.read_xattrs('C', "QRB/DLL/" + name)};
    if (box.exists('C', "QRB/INSTALL/LOGU001.QRB"))
      s.records = log_file(parse_log_file(box.read_file('C', "QRB/INSTALL/LOGU001.QRB")).records);
    else
      s.records = log_file({});
    return s;
  }

  void build(const History& h) {
    for (const auto& [name, m] : h.base) {
      put_source("ga/" + name, m.bytes);
      box.put_file('C', "QRB/DLL/" + name, m.bytes, m.xattrs);
    }
    for (const Package& p : h.packages) {
      std::string dir = "P" + std::to_string(p.number);
      std::string description = "package " + std::to_string(p.number) + "\n";
      for (const PackageModule& m : p.modules) {
        put_source(dir + "/" + m.name, m.bytes);
        for (const auto& [key, value] : m.xattrs) set_xattr(src() + "/" + dir + "/" + m.name, key, value);
        description += "module " + m.name + " dir=\\QRB\\DLL base=ga/" + m.name + " new=" + dir + "/" + m.name +
                       (m.replace ? " replace\n" : " patch\n");
      }
      build_package(dir, description);
    }
  }

  // One history through both passes; false after the first failure.
  bool run_history(unsigned seed) {
    SCOPED_TRACE("history seed " + std::to_string(seed));
    History h = make_history(seed);
    std::string shown;
    for (const Package& p : h.packages) {
      shown += " " + std::to_string(p.number) + "(";
      for (const PackageModule& m : p.modules) shown += m.name + (m.replace ? " replaced " : " patched ");
      shown += ")";
    }
    SCOPED_TRACE("packages, oldest first:" + shown);
    build(h);
    if (::testing::Test::HasFatalFailure()) return false;

    std::vector<SystemState> first{state()};
    auto install_all = [&](const char* pass, std::vector<SystemState>* states, const std::vector<SystemState>* expected) {
      for (std::size_t i = 0; i < h.packages.size(); ++i) {
        const std::string number = std::to_string(h.packages[i].number);
        RunResult r = install("P" + number);
        if (!r.out.ends_with("Fix successfully applied.\n")) {
          ADD_FAILURE() << pass << " install of package " << number << " did not finish:\n" << r.out << r.err;
          return false;
        }
        SystemState now = state();
        if (expected && now != (*expected)[i + 1]) {
          ADD_FAILURE() << pass << " install of package " << number << " left\n"
                        << describe(now) << "where the first install left\n"
                        << describe((*expected)[i + 1]);
          return false;
        }
        if (states) states->push_back(now);
      }
      return true;
    };
    if (!install_all("the first", &first, nullptr)) return false;
    for (std::size_t i = h.packages.size(); i-- > 0;) {
      const std::string number = std::to_string(h.packages[i].number);
      RunResult r = box.run_program("qrbadm", {"backout", "C:", number});
      if (r.status != 0) {
        ADD_FAILURE() << "the back-out of package " << number << " was not done:\n" << r.out << r.err;
        return false;
      }
      SystemState now = state();
      if (now != first[i]) {
        ADD_FAILURE() << "the back-out of package " << number << " left\n"
                      << describe(now) << "where before its install stood\n"
                      << describe(first[i]);
        return false;
      }
    }
    return install_all("the second", nullptr, &first);
  }
};

int seeds_per_case() {
  const char* wanted = std::getenv("QRB_HISTORY_SEEDS");
  int n = wanted ? std::atoi(wanted) : 0;
  return n > 0 ? n : default_seeds_per_case;
}

TEST_P(BackoutHistoryTest, BacksOutToTheBaseAndInstallsAgainAlike) {
  if (const char* one = std::getenv("QRB_HISTORY_SEED")) {
    if (GetParam() == 0) run_history(static_cast<unsigned>(std::strtoul(one, nullptr, 10)));
    return;
  }
  int per_case = seeds_per_case();
  for (int k = 0; k < per_case; ++k) {
    unsigned seed = static_cast<unsigned>(k * history_cases + GetParam() + 1);
    if (!run_history(seed)) return;
    // The next history starts from a fresh system.
    for (char drive : {'B', 'D'}) box.add_drive(drive, "fixed");
    remove_host_tree(src());
    box.add_drive('C', "fixed");
    box.make_dir('C', "QRB/INSTALL");
    box.make_dir('C', "QRB/DLL");
    std::filesystem::copy_file(tool_binary("atrkit"), box.host_path('C', "QRB/ATRKIT.EXE"));
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, BackoutHistoryTest, ::testing::Range(0, history_cases),
                         [](const auto& param_info) { return "Case" + std::to_string(param_info.param); });

}  // namespace
}  // namespace qrb_e2e
