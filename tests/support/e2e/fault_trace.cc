#include "e2e/fault_stage.h"

#include <map>
#include <sstream>
#include <string>
#include <vector>

// Reading strace -y logs into the calls a fault can strike, and comparing
// the states that runs leave.
namespace qrb_e2e {

namespace {

// A trace line's drive: the first sandbox path in it, "<root>/C/..." or
// "<root>/C>".
char drive_of_line(const std::string& line, const std::string& root) {
  for (std::size_t at = line.find(root + "/"); at != std::string::npos;
       at = line.find(root + "/", at + 1)) {
    std::size_t letter = at + root.size() + 1;
    if (letter + 1 >= line.size()) break;
    char c = line[letter], next = line[letter + 1];
    if (c >= 'A' && c <= 'Z' && (next == '/' || next == '>' || next == '"')) return c;
  }
  return '?';
}

// A call on a pipe, a socket or a device touches no drive: in a sanitized
// build the runtime itself probes memory with writes to a pipe.
bool is_off_the_drives(const std::string& line) {
  for (const char* kind : {"<pipe:", "<socket:", "<anon_inode:", "</dev/"})
    if (line.find(kind) != std::string::npos) return true;
  return false;
}

bool is_console_write(const std::string& name, const std::string& line) {
  if (name != "write" && name != "writev") return false;
  std::size_t open = line.find('(');
  return line.compare(open + 1, 2, "1<") == 0 || line.compare(open + 1, 2, "2<") == 0 ||
         line.compare(open + 1, 2, "1,") == 0 || line.compare(open + 1, 2, "2,") == 0;
}

}  // namespace

std::string CallSite::describe() const {
  std::ostringstream out;
  out << (process == 0 ? std::string("installer") : "tool run " + std::to_string(process))
      << ", " << syscall << " #" << ordinal << " (" << drive << ":): " << line;
  return out.str();
}

std::vector<CallSite> parse_trace(const std::string& text, int process,
                                  const std::string& sandbox_root, char default_drive,
                                  std::map<std::string, int>* counts) {
  std::vector<CallSite> sites;
  std::map<std::string, int> seen;
  std::istringstream in(text);
  int position = 0;
  for (std::string line; std::getline(in, line);) {
    std::size_t open = line.find('(');
    if (open == std::string::npos || line.rfind("---", 0) == 0 || line.rfind("+++", 0) == 0)
      continue;
    std::string name = line.substr(0, open);
    int ordinal = ++seen[name];
    if (is_console_write(name, line)) {
      ++position;
      continue;
    }
    CallSite site{process, name, ordinal, drive_of_line(line, sandbox_root), position++,
                  line.substr(0, 160)};
    if (site.drive == '?' && !is_off_the_drives(line)) site.drive = default_drive;
    sites.push_back(site);
  }
  if (counts != nullptr) *counts = seen;
  return sites;
}

// The target's history records when and by which process each run went,
// which no two runs share: it is compared by the tests of the history, not
// here.
bool is_history(const std::string& path) { return path.ends_with("QRB/INSTALL/LOGU001.HST"); }

std::string state_differences(const TreeSnapshot& expected, const TreeSnapshot& actual) {
  std::string out;
  for (const auto& [path, state] : expected) {
    if (is_history(path)) continue;
    auto it = actual.find(path);
    if (it == actual.end())
      out += "  missing: " + path + "\n";
    else if (it->second.content != state.content)
      out += "  other content: " + path + " (" + std::to_string(it->second.content.size()) +
             " bytes, expected " + std::to_string(state.content.size()) + ")\n";
    else if (it->second.xattrs != state.xattrs)
      out += "  other attributes: " + path + "\n";
  }
  for (const auto& [path, state] : actual)
    if (!expected.count(path) && !is_history(path)) out += "  left over: " + path + "\n";
  return out;
}

std::vector<std::string> temporary_files(const TreeSnapshot& state) {
  std::vector<std::string> out;
  for (const auto& [path, file] : state)
    if (path.find("/.qrbtmp") != std::string::npos || path.find(":.qrbtmp") != std::string::npos)
      out.push_back(path);
  return out;
}

}  // namespace qrb_e2e
