/*
 * Calls ignore_closed_output first, then passes run_qrbpack the words after the program name.
 */
#include <iostream>

#include "host/closed_output.h"
#include "pack/qrbpack_tool.h"

int main(int argc, char** argv) {
  qrb::tools::ignore_closed_output();
  return qrb::tools::run_qrbpack({argv + 1, argv + argc}, std::cout, std::cerr);
}
