#include "host/lock_holder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace qrb {
namespace {

// The process that took a flock of this file, from /proc/locks; 0 when the
// table names none. A lock taken by a process that has died since (its
// programs keep the open directory) still names it.
long flock_owner(const struct stat& st) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    if (line.find("->") != std::string::npos) continue;  // a waiter, not the holder
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, where;
    if (!(fields >> number >> kind >> mode >> access >> pid >> where) || kind != "FLOCK") continue;
    unsigned major_dev = 0, minor_dev = 0;
    unsigned long long inode = 0;
    if (std::sscanf(where.c_str(), "%x:%x:%llu", &major_dev, &minor_dev, &inode) != 3) continue;
    if (inode != st.st_ino || major_dev != major(st.st_dev) || minor_dev != minor(st.st_dev))
      continue;
    return std::strtol(pid.c_str(), nullptr, 10);
  }
  return 0;
}

// The processes other than this one with the file open, as far as this
// user may see them.
std::vector<long> processes_with_open(const struct stat& st) {
  std::vector<long> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  long self = static_cast<long>(getpid());
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == self) continue;
    std::string fd_dir = std::string("/proc/") + entry->d_name + "/fd";
    DIR* fds = opendir(fd_dir.c_str());
    if (fds == nullptr) continue;
    while (dirent* fd = readdir(fds)) {
      if (fd->d_name[0] == '.') continue;
      struct stat open_st;
      if (stat((fd_dir + "/" + fd->d_name).c_str(), &open_st) == 0 &&
          open_st.st_dev == st.st_dev && open_st.st_ino == st.st_ino) {
        found.push_back(pid);
        break;
      }
    }
    closedir(fds);
  }
  closedir(proc);
  return found;
}

// Clock ticks after boot at which the process started; -1 when it is gone.
long long start_ticks(long pid) {
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
  std::size_t name_end = text.rfind(')');  // the name may hold blanks and parentheses
  if (name_end == std::string::npos) return -1;
  std::istringstream fields(text.substr(name_end + 1));
  std::string field;
  // After the name: state is field 3, starttime field 22.
  for (int i = 3; i <= 22; ++i)
    if (!(fields >> field)) return -1;
  return std::strtoll(field.c_str(), nullptr, 10);
}

std::string program_name(long pid) {
  std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
  std::string argv0;
  std::getline(cmdline, argv0, '\0');
  if (argv0.empty()) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::getline(comm, argv0);
  }
  std::size_t slash = argv0.rfind('/');
  return slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
}

std::string utc_time_of(long long ticks) {
  std::ifstream stat_file("/proc/stat");
  std::string word;
  long long boot = -1;
  while (stat_file >> word)
    if (word == "btime") {
      stat_file >> boot;
      break;
    }
  long hz = sysconf(_SC_CLK_TCK);
  if (boot < 0 || hz <= 0) return "";
  std::time_t when = static_cast<std::time_t>(boot + ticks / hz);
  std::tm parts{};
  if (gmtime_r(&when, &parts) == nullptr) return "";
  char text[32];
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts) == 0) return "";
  return text;
}

}  // namespace

std::string install_lock_holder(int dir_fd) {
  struct stat st;
  if (fstat(dir_fd, &st) != 0) return "";
  long owner = flock_owner(st);
  std::vector<long> open = processes_with_open(st);
  long holder = 0;
  long long holder_start = -1;
  // A number that /proc/locks keeps for a process that died may have been
  // taken by another since: the owner counts only while it has the
  // directory open.
  if (owner > 0 && std::find(open.begin(), open.end(), owner) != open.end() &&
      start_ticks(owner) >= 0) {
    holder = owner;
    holder_start = start_ticks(owner);
  } else {
    for (long pid : open) {
      long long start = start_ticks(pid);
      if (start >= 0 && (holder == 0 || start < holder_start)) {
        holder = pid;
        holder_start = start;
      }
    }
  }
  if (holder == 0) return "";
  std::string words = program_name(holder);
  if (words.empty()) words = "a program";
  words += ", process " + std::to_string(holder);
  std::string since = utc_time_of(holder_start);
  if (!since.empty()) words += ", running since " + since;
  return words;
}

}  // namespace qrb
