// hold_memory: what it costs on this host to hold N bytes in a process's
// memory: allocating them, writing every page once and freeing them. The
// installer holds the whole installation log so while it installs; this is
// the part of its cost that no reading or writing can remove.
//
// usage: hold_memory BYTES   (prints nothing; time it with run_stats)
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::size_t n = std::strtoull(argv[1], nullptr, 10);
  auto* p = static_cast<char*>(std::malloc(n));
  if (p == nullptr) return 1;
  std::memset(p, 1, n);
  asm volatile("" : : "r"(p) : "memory");  // the pages must really be written
  std::free(p);
  return 0;
}
