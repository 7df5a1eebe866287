/*
 * Makes, recognises, locks and clears away temporary files by name. A writer takes a name from
 * new_temp_name and marks the open file as in use with hold_temp_lock. remove_stale_temporaries
 * later lists a directory, filters it with is_temp_name and probes the lock to tell a live
 * writer's file from an abandoned one.
 */
#include "host/temp_name.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <vector>

namespace qrb {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// A regular file, opened without following a link or waiting on a FIFO,
// that nobody holds a write lock on.
bool is_unlocked_regular_file(int dir_fd, const char* name) {
  int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  // F_OFD_GETLK takes no lock: it sets l_type to F_UNLCK when a write lock could be placed, so a
  // read lock held elsewhere also counts as in use.
  bool unlocked = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fcntl(fd, F_OFD_GETLK, &probe) == 0 &&
                  probe.l_type == F_UNLCK;
  close(fd);
  return unlocked;
}

}  // namespace

std::string new_temp_name() {
  unsigned char bytes[temp_name_digits / 2];
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    // Without the kernel's random bytes, the process and the time keep
    // writers apart and a counter keeps one writer's tries apart.
    static unsigned counter = 0;
    auto seed = static_cast<unsigned>(getpid()) * 2654435761u ^ static_cast<unsigned>(time(nullptr)) ^
                ++counter * 40503u;
    for (unsigned char& b : bytes) {
      b = static_cast<unsigned char>(seed >> 16);
      seed = seed * 1103515245u + 12345u;
    }
  }
  std::string name(temp_name_prefix);
  for (unsigned char b : bytes) {
    name.push_back(hex_digits[b >> 4]);
    name.push_back(hex_digits[b & 0xF]);
  }
  return name;
}

bool is_temp_name(std::string_view name) {
  if (name.size() != temp_name_prefix.size() + temp_name_digits || !name.starts_with(temp_name_prefix))
    return false;
  for (char c : name.substr(temp_name_prefix.size()))
    if (!is_hex_digit(c)) return false;
  return true;
}

void hold_temp_lock(int fd) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // The lock belongs to the open file description and goes when its last descriptor is closed, so
  // a killed writer's lock does not outlive it.
  fcntl(fd, F_OFD_SETLK, &lock);
}

void remove_stale_temporaries(int dir_fd) {
  // closedir closes the descriptor under the listing, so a duplicate is listed and dir_fd stays
  // open for the probes and for unlinkat.
  int listing_fd = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  DIR* dir = listing_fd < 0 ? nullptr : fdopendir(listing_fd);
  if (dir == nullptr) {
    if (listing_fd >= 0) close(listing_fd);
    return;
  }
  std::vector<std::string> stale;
  while (struct dirent* entry = readdir(dir))
    if (is_temp_name(entry->d_name) && is_unlocked_regular_file(dir_fd, entry->d_name))
      stale.emplace_back(entry->d_name);
  closedir(dir);
  // Removal waits until the listing is over, so that this loop does not change the directory under
  // readdir.
  for (const std::string& name : stale) unlinkat(dir_fd, name.c_str(), 0);
}

}  // namespace qrb
