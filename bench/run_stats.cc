// run_stats: runs one command and prints what it cost, for the benchmark
// scripts (bench/lib.sh). One line on the file named by -o (standard error
// without it):
//
//   wall_s self_cpu_s total_cpu_s max_rss_kib exit_status
//
// wall_s       from just before fork to the child's end
// self_cpu_s   CPU time of the child process itself (its own threads'
//              scheduler run time, in nanoseconds), read while it is a
//              zombie; programs it ran are not in it
// total_cpu_s  user + system time of the child and every descendant it
//              waited for (wait4 rusage)
// max_rss_kib  peak resident set of the child or its largest descendant,
//              as /usr/bin/time -v reports it
//
// usage: run_stats [-o FILE] [-i FILE] -- PROGRAM [ARG...]
//   -i FILE  the child's standard input (default: inherited)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

double now_s() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double seconds(const timeval& tv) {
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}

// Sum of the run times of the process's threads. The installer and the
// copy bench are single-threaded, so the main thread's figure is all.
double self_cpu_of(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/schedstat";
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return -1;
  unsigned long long ns = 0;
  int got = std::fscanf(f, "%llu", &ns);
  std::fclose(f);
  return got == 1 ? static_cast<double>(ns) * 1e-9 : -1;
}

int usage() {
  std::fprintf(stderr, "usage: run_stats [-o FILE] [-i FILE] -- PROGRAM [ARG...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* out_path = nullptr;
  const char* in_path = nullptr;
  int i = 1;
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      ++i;
      break;
    }
    if (i + 1 >= argc) return usage();
    if (std::strcmp(argv[i], "-o") == 0)
      out_path = argv[++i];
    else if (std::strcmp(argv[i], "-i") == 0)
      in_path = argv[++i];
    else
      return usage();
  }
  if (i >= argc) return usage();

  double start = now_s();
  pid_t pid = fork();
  if (pid < 0) return std::perror("fork"), 1;
  if (pid == 0) {
    if (in_path != nullptr) {
      int fd = open(in_path, O_RDONLY);
      if (fd < 0 || dup2(fd, 0) < 0) _exit(126);
      close(fd);
    }
    execvp(argv[i], argv + i);
    _exit(127);
  }
  siginfo_t info;
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0)
    if (errno != EINTR) return std::perror("waitid"), 1;
  double wall = now_s() - start;
  double self_cpu = self_cpu_of(pid);
  int status = 0;
  rusage usage_of_child;
  while (wait4(pid, &status, 0, &usage_of_child) < 0)
    if (errno != EINTR) return std::perror("wait4"), 1;
  double total_cpu = seconds(usage_of_child.ru_utime) + seconds(usage_of_child.ru_stime);
  int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

  FILE* out = out_path != nullptr ? std::fopen(out_path, "a") : stderr;
  if (out == nullptr) return std::perror(out_path), 1;
  std::fprintf(out, "%.6f %.6f %.6f %ld %d\n", wall, self_cpu, total_cpu, usage_of_child.ru_maxrss,
               exit_status);
  if (out != stderr) std::fclose(out);
  return 0;
}
