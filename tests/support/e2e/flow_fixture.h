#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/harness.h"
#include "e2e/plan_check.h"
#include "e2e/records.h"

// A QRB system and a fix package for the flow tests of the installer:
//   C:  the target, fixed, with \QRB\INSTALL and the attribute tool
//   B:  the fix package, fixed unless a test says otherwise
//   D:  a fixed archive drive
// The tools are stand-ins that record every call (arguments and working
// directory). The patch tool writes the patch file's content over the module,
// so a patch file holds the module as the package brings it; it also notes
// the module's content as it found it, which shows whether the base level
// was restored first.
namespace qrb_e2e {

inline std::string banner(int blanks) {
  return std::string(static_cast<std::size_t>(blanks), ' ') + "**WARNING**\n";
}

// "\QRB\DLL" and "X.DLL" as a drive-relative path "QRB/DLL/X.DLL".
inline std::string rel_path(std::string_view dir, std::string_view name) {
  std::string rel(dir);
  for (char& c : rel)
    if (c == '\\') c = '/';
  while (!rel.empty() && rel.front() == '/') rel.erase(rel.begin());
  if (!rel.empty() && rel.back() != '/') rel += '/';
  return rel + std::string(name);
}

// One module of the test package.
struct FlowModule {
  std::string name;
  std::string dir;       // pathname in the manifest
  bool patch = true;     // patched, or replaced whole
  std::string base;      // the base level
  std::string fixed;     // the package's level: patch file content or new module
  std::int64_t base_size = -1;  // -1: the size of `base`
};

// Members are public so that tables of cases can set a test up.
class FlowTest : public ::testing::Test {
 public:
  void SetUp() override {
    box.add_drive('C', "fixed");
    box.make_dir('C', "QRB/INSTALL");
    write_attribute_tool();
    box.add_drive('B', "fixed");
    box.add_drive('D', "fixed");
    write_patch_tool('B');
  }

  std::string patch_calls() const { return box.root() + "/patch.calls"; }
  std::string atrkit_calls() const { return box.root() + "/atrkit.calls"; }
  std::string patch_seen() const { return read_host_file(box.root() + "/patch.seen"); }

  // The save writes TEMPEA.EAS in the working directory, as the real tool
  // does when a module has attributes to keep.
  void write_attribute_tool() {
    StandInTool tool;
    tool.record_file = atrkit_calls();
    tool.extra_shell = "if [ \"$3\" = /S ]; then printf 'ea of %s\\n' \"$1\" > TEMPEA.EAS; fi\n";
    write_stand_in_tool(box.host_path('C', "QRB/ATRKIT.EXE"), tool);
  }

  // The patch tool; it fails, leaving the module untouched, on `fail_on`.
  void write_patch_tool(char drive, const std::string& fail_on = "") {
    StandInTool tool;
    tool.record_file = patch_calls();
    tool.extra_shell = "m=\"${3#-f:}\"\n"
                       "printf '%s=%s\\n' \"$m\" \"$(cat \"$m\")\" >> '" + box.root() +
                       "/patch.seen'\n";
    if (!fail_on.empty()) tool.extra_shell += "[ \"$m\" = '" + fail_on + "' ] && exit 7\n";
    tool.extra_shell += "cat \"$5\" > \"$m\"\n";
    write_stand_in_tool(box.host_path(drive, "PATCH.EXE"), tool);
  }

  static std::string patchname_of(const std::string& name) {
    return name.substr(0, name.find('.')) + ".PAT";
  }

  // Adds `m` to the manifest and its new level to the package on `fix`;
  // with `on_target` its base level lies on C: where the manifest says.
  void add_module(const FlowModule& m, std::int32_t pak = 1234, char fix = 'B',
                  bool on_target = true) {
    std::uint32_t base_size =
        static_cast<std::uint32_t>(m.base_size >= 0 ? m.base_size
                                                    : static_cast<std::int64_t>(m.base.size()));
    std::string patchname = m.patch ? patchname_of(m.name) : std::string("UNUSED.PAT");
    manifest.entries.push_back(
        manifest_entry(m.name, m.dir, pak, m.patch ? 1 : 0, patchname, base_size));
    manifest.level_sizes.push_back(static_cast<std::int32_t>(m.fixed.size()));
    box.put_file(fix, m.patch ? patchname : m.name, m.fixed);
    if (on_target) box.put_file('C', rel_path(m.dir, m.name), m.base);
  }

  void write_package(char fix = 'B') { box.put_file(fix, "module.log", manifest_file(manifest)); }

  // Every install is checked against qrbadm's plan of it, unless a test
  // sets plan_check to false.
  RunResult install(std::string_view answers = "", const std::string& archive = "D:") {
    write_package();
    if (!plan_check) return box.run({"B:", "C:", archive}, answers);
    return install_checked_against_plan(box, {"B:", "C:", archive}, answers);
  }

  void put_install_log(const std::vector<LogRecord>& records) {
    box.put_file('C', "QRB/INSTALL/LOGU001.QRB", log_file(records));
  }

  std::vector<LogRecord> read_log(std::string_view name) const {
    ParsedLog log = parse_log_file(box.read_file('C', std::string("QRB/INSTALL/") +
                                                          std::string(name)));
    EXPECT_TRUE(log.complete) << name << " is not a whole log";
    return log.records;
  }
  std::vector<LogRecord> installed_log() const { return read_log("LOGU001.QRB"); }
  std::vector<LogRecord> work_log() const { return read_log("LOGU001.BAK"); }

  // The work record that the installer builds from the manifest entry.
  LogRecord work_record(const std::string& name) const {
    for (const ManifestEntry& e : manifest.entries) {
      if (field_text(e.module_name) != name) continue;
      LogRecord r = log_record(name, field_text(e.pathname), e.pak_num);
      put_text(r.patchname, field_text(e.patchname));
      r.base_size = e.base_size;
      r.apply_patch = e.apply_patch == 1 ? 'Y' : 'N';
      return r;
    }
    ADD_FAILURE() << name << " is not in the manifest";
    return log_record(name, "", 0);
  }
  LogRecord first_fix_record(const std::string& name, const std::string& archive_path,
                             const std::string& volume = "") const {
    LogRecord r = work_record(name);
    put_text(r.archive_path, archive_path);
    put_text(r.archive_volume, volume);
    return r;
  }
  LogRecord refix_record(const std::string& name, const std::string& backup_path,
                         const std::string& volume = "") const {
    LogRecord r = work_record(name);
    put_text(r.backup_path, backup_path);
    put_text(r.archive_volume, volume);
    return r;
  }

  // An earlier package's record of a module, as the InstallLog keeps it.
  static LogRecord old_record(const std::string& name, const std::string& dir,
                              std::int32_t pak, const std::string& archive_path,
                              const std::string& backup_path = "",
                              const std::string& volume = "") {
    LogRecord r = log_record(name, dir, pak, archive_path, backup_path);
    put_text(r.archive_volume, volume);
    r.apply_patch = 'Y';
    return r;
  }

  // The calls of a tool as "cwd|arg arg ...", cwd relative to the sandbox.
  std::vector<std::string> calls_of(const std::string& record_file) const {
    std::vector<std::string> out;
    for (const ToolCall& call : read_tool_calls(record_file)) {
      std::string line = call.cwd.rfind(box.root(), 0) == 0 ? call.cwd.substr(box.root().size())
                                                            : call.cwd;
      line += "|";
      for (std::size_t i = 0; i < call.args.size(); ++i)
        line += (i ? " " : "") + call.args[i];
      out.push_back(line);
    }
    return out;
  }

  Sandbox box;
  Manifest manifest;
  bool plan_check = true;
};

}  // namespace qrb_e2e
