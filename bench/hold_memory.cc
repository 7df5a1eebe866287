// hold_memory: what it costs on this host to hold N bytes in a process's
// memory: allocating them, writing every page once and freeing them. The
// installer holds the whole installation log so while it installs; this is
// the part of its cost that no reading or writing can remove.
//
// usage: hold_memory BYTES [huge]   (prints nothing; time it with run_stats)
//   huge  map the bytes with MADV_HUGEPAGE instead of malloc, to see what
//         transparent huge pages would save and what compaction costs
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return 2;
  std::size_t n = std::strtoull(argv[1], nullptr, 10);
  bool huge = argc == 3 && std::strcmp(argv[2], "huge") == 0;
  char* p = nullptr;
  if (huge) {
    void* m = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return 1;
    madvise(m, n, MADV_HUGEPAGE);
    p = static_cast<char*>(m);
  } else {
    p = static_cast<char*>(std::malloc(n));
    if (p == nullptr) return 1;
  }
  std::memset(p, 1, n);
  asm volatile("" : : "r"(p) : "memory");  // the pages must really be written
  if (huge)
    munmap(p, n);
  else
    std::free(p);
  return 0;
}
