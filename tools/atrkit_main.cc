#include <iostream>

#include "atrkit/atrkit_tool.h"

int main(int argc, char** argv) {
  return qrb::tools::run_atrkit({argv + 1, argv + argc}, std::cout, std::cerr);
}
