#include <iostream>

#include "pack/qrbpack_tool.h"

int main(int argc, char** argv) {
  return qrb::tools::run_qrbpack({argv + 1, argv + argc}, std::cout, std::cerr);
}
