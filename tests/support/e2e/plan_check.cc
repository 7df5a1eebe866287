#include "e2e/plan_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "e2e/records.h"

namespace qrb_e2e {
namespace {

std::string folded(std::string name) {
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name;
}

std::vector<LogRecord> records_of(Sandbox& box, const std::string& name, bool* whole) {
  std::string rel = "QRB/INSTALL/" + name;
  *whole = true;
  if (!box.exists('C', rel)) return {};
  ParsedLog log = parse_log_file(box.read_file('C', rel));
  *whole = log.complete;
  return log.records;
}

bool ends_with(const std::string& text, std::string_view end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The installer's questions, each by the line it asks with: the path of a
// module that is not there, going on without a backup or without the
// module's extended attributes, a key for a diskette (ARCHIVE/BACKUP, the
// ARCHIVE one of a restore, the fix diskette back), and the remedy for an
// archived copy that is not the base level.
const std::string_view questions[] = {
    "Path => ",
    "Type Y to continue, any other key to end program:\n",
    "Enter y/Y to continue, or anything else to end program.\n",
    " drive and press any key to continue\n",
    "Press any key when ready.\n",
    "Hit any key when ready\n",
    "Enter Q to end program",
};

}  // namespace

std::string first_question(const std::string& out) {
  std::size_t first = std::string::npos;
  for (std::string_view q : questions) first = std::min(first, out.find(q));
  if (first == std::string::npos) return std::string();
  std::size_t begin = out.rfind('\n', first);
  begin = begin == std::string::npos ? 0 : begin + 1;
  std::size_t end = out.find('\n', first);
  return out.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

namespace {

}  // namespace

std::string last_lines_joined(const std::string& out, std::size_t count) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    lines.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  std::string text;
  for (std::size_t i = lines.size() - std::min(count, lines.size()); i < lines.size(); ++i) {
    std::string line = lines[i];
    while (!line.empty() && line.front() == ' ') line.erase(line.begin());
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.empty()) continue;
    text += (text.empty() ? "" : " ") + line;
  }
  return text;
}

namespace {

// A refusal's reason is the installer's own lines where it stops, from the
// first of them, with only the banner over them and the words that end the
// program left off.
bool reason_is_the_installers(const std::string& out, const std::string& reason) {
  const char* closings[] = {". Cannot install fix. Program ended.", ". Program ended.",
                            " Program ended."};
  const std::string banner = "**WARNING** ";
  for (std::size_t count = 1; count <= 8; ++count) {
    std::string lines = last_lines_joined(out, count);
    if (lines.rfind(banner, 0) == 0) lines.erase(0, banner.size());
    for (const char* closing : closings)
      if (lines == reason + closing) return true;
  }
  return false;
}

}  // namespace

RunResult install_checked_against_plan(Sandbox& box, const std::vector<std::string>& args,
                                       std::string_view answers) {
  return install_checked_against_plan(box, args, answers, nullptr);
}

RunResult install_checked_against_plan(Sandbox& box, const std::vector<std::string>& args,
                                       std::string_view answers, PlanSeen* seen) {
  TreeSnapshot before = box.snapshot_all();
  std::vector<std::string> plan_args = {"--json", "plan"};
  plan_args.insert(plan_args.end(), args.begin(), args.end());
  RunResult planned = box.run_program(QRB_BIN_DIR "/qrbadm", plan_args);
  EXPECT_EQ(box.snapshot_all(), before) << "qrbadm plan changed a drive";
  nlohmann::json plan = nlohmann::json::parse(planned.out, nullptr, false);
  EXPECT_FALSE(plan.is_discarded()) << "qrbadm plan printed no JSON:\n" << planned.out << planned.err;
  bool whole = true;
  std::vector<LogRecord> log_before = records_of(box, "LOGU001.QRB", &whole);

  RunResult run = box.run(args, answers);
  if (plan.is_discarded()) return run;

  std::string verdict = plan.value("verdict", "");
  if (seen != nullptr) {
    seen->verdict = verdict;
    seen->reason = plan.value("reason", "");
    auto add_codes = [seen](const nlohmann::json& list) {
      if (!list.is_array()) return;
      for (const auto& c : list) {
        seen->codes.push_back(c.value("code", ""));
        seen->texts.push_back(c.value("text", ""));
      }
    };
    add_codes(plan["conditions"]);
    if (plan["modules"].is_array())
      for (const auto& m : plan["modules"]) add_codes(m["conditions"]);
    if (plan["archive"].is_object() && plan["archive"]["diskette_room"].is_number()) {
      seen->diskette_room_known = true;
      seen->diskette_room = plan["archive"]["diskette_room"].get<std::uint64_t>();
    }
  }
  EXPECT_EQ(planned.status, verdict == "ready" ? 0 : 1) << planned.out;
  bool applied = ends_with(run.out, "Fix successfully applied.\n");
  SCOPED_TRACE("plan:\n" + planned.out + "\ninstaller:\n" + run.out);
  if (verdict == "ready") {
    EXPECT_TRUE(applied) << "the plan saw no question and no stop";
  }
  // An install that asked had a plan that said so: `asks`, or `stops`
  // where the run ended, on the answer or later; a `ready` or `refused`
  // plan meets an install that asks nothing.
  if (std::string asked = first_question(run.out); !asked.empty()) {
    if (applied)
      EXPECT_EQ(verdict, "asks") << "the installer asked: " << asked;
    else
      EXPECT_TRUE(verdict == "asks" || verdict == "stops")
          << "the plan said " << verdict << " where the installer asked: " << asked;
  }
  if (verdict == "refused" || verdict == "stops") {
    EXPECT_FALSE(applied) << "the plan said " << verdict;
  }
  if (verdict == "refused") {
    // With no condition before it, the refusal is where the installer
    // stops, and in its words.
    if (plan["conditions"].is_array() && plan["conditions"].empty()) {
      std::string reason = plan.value("reason", "");
      std::string committed = "; it is committed and cannot be backed out";
      if (ends_with(reason, committed)) reason.erase(reason.size() - committed.size());
      EXPECT_TRUE(reason_is_the_installers(run.out, reason))
          << "the plan refuses with \"" << reason << "\"";
    }
    std::vector<LogRecord> log_after = records_of(box, "LOGU001.QRB", &whole);
    EXPECT_EQ(log_after.size(), log_before.size()) << "a refused package changed the log";
    return run;
  }

  // Every record of the package that the run left, in the log or in the
  // work copy, has the flow that the plan gave its module.
  std::map<std::string, std::string> flows;
  for (const auto& m : plan["modules"]) flows[folded(m["module"])] = m["flow"];
  std::int32_t package = plan.value("package", 0);
  std::vector<LogRecord> left = records_of(box, "LOGU001.QRB", &whole);
  left.erase(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(
                                              std::min(left.size(), log_before.size())));
  for (const LogRecord& r : records_of(box, "LOGU001.BAK", &whole)) left.push_back(r);
  std::map<std::string, bool> recorded;
  for (const LogRecord& r : left) {
    if (r.pak_num != package) continue;
    std::string name = folded(field_text(r.module_name));
    recorded[name] = true;
    auto it = flows.find(name);
    if (it == flows.end()) {
      ADD_FAILURE() << name << " was recorded but the plan does not name it";
      continue;
    }
    std::string done = field_text(r.backup_path).empty() ? "first_fix" : "refix";
    EXPECT_EQ(done, it->second) << name;
  }
  if (applied) {
    for (const auto& [name, flow] : flows)
      EXPECT_TRUE(recorded[name]) << name << " was planned but not recorded";
  }
  return run;
}

}  // namespace qrb_e2e
