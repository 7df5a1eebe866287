#include <iostream>

#include "atrkit/atrkit_tool.h"
#include "host/closed_output.h"

int main(int argc, char** argv) {
  qrb::tools::ignore_closed_output();
  return qrb::tools::run_atrkit({argv + 1, argv + argc}, std::cout, std::cerr);
}
