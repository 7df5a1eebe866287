// Inputs of the patch-tool benchmark, deterministic for a seed:
//   patch_tools_gen random SIZE SEED > file        SIZE pseudo-random bytes
//   patch_tools_gen edit EDITS SEED < old > new    scattered edits of a file
//   patch_tools_gen program SEED VARIANT > x.cc    C++ source of a program;
//       variant 1 differs from variant 0 by a small change in one function
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <random>
#include <string>

namespace {

std::string random_bytes(std::size_t n, std::mt19937_64* gen) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    std::uint64_t v = (*gen)();
    for (std::size_t k = 0; k < 8 && i + k < n; ++k) out[i + k] = static_cast<char>(v >> (8 * k));
  }
  return out;
}

// Half the edits overwrite up to 64 bytes, a quarter insert and a quarter
// delete up to 32, so that the file both changes and shifts.
std::string edit(std::string data, int edits, std::mt19937_64* gen) {
  for (int i = 0; i < edits && data.size() > 64; ++i) {
    std::size_t at = (*gen)() % (data.size() - 64);
    std::size_t len = 1 + (*gen)() % 32;
    switch ((*gen)() % 4) {
      case 0:
      case 1: data.replace(at, 2 * len, random_bytes(2 * len, gen)); break;
      case 2: data.insert(at, random_bytes(len, gen)); break;
      default: data.erase(at, len); break;
    }
  }
  return data;
}

void program(unsigned seed, int variant) {
  std::mt19937_64 gen(seed);
  auto pick = [&](int lo, int hi) { return lo + static_cast<int>(gen() % static_cast<unsigned>(hi - lo)); };
  std::printf("#include <cstdio>\n#include <map>\n#include <string>\n");
  const int functions = 600;
  for (int f = 0; f < functions; ++f) {
    std::printf("std::string f%d(unsigned x) {\n  std::string s;\n", f);
    int steps = pick(3, 12);
    for (int k = 0; k < steps; ++k) {
      std::printf("  if (x %% %d == %d) s += \"%08x%08x\";\n", pick(2, 97), pick(0, 2),
                  static_cast<unsigned>(gen()), static_cast<unsigned>(gen()));
      std::printf("  x = x * %d + %d;\n", pick(3, 1000), pick(1, 1 << 20));
      if (variant == 1 && f == functions - 20 && k == 1) std::printf("  s += std::to_string(x %% 7);\n");
    }
    std::printf("  return s;\n}\n");
  }
  std::printf("int main(int argc, char**) {\n  std::map<std::string, int> m;\n  unsigned x = argc;\n");
  for (int f = 0; f < functions; ++f) std::printf("  m[f%d(x + %d)] += %d;\n", f, f, f);
  std::printf("  std::printf(\"%%zu\\n\", m.size());\n}\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string what = argc > 1 ? argv[1] : "";
  if (what == "random" && argc == 4) {
    std::mt19937_64 gen(std::strtoull(argv[3], nullptr, 10));
    std::cout << random_bytes(std::strtoull(argv[2], nullptr, 10), &gen);
  } else if (what == "edit" && argc == 4) {
    std::mt19937_64 gen(std::strtoull(argv[3], nullptr, 10));
    std::string data(std::istreambuf_iterator<char>(std::cin), {});
    std::cout << edit(data, std::atoi(argv[2]), &gen);
  } else if (what == "program" && argc == 4) {
    program(static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)), std::atoi(argv[3]));
  } else {
    std::fprintf(stderr, "usage: patch_tools_gen random SIZE SEED | edit EDITS SEED | program SEED VARIANT\n");
    return 2;
  }
  return 0;
}
