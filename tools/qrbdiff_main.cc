/*
 * Passes run_qrbdiff the words after the program name and returns its status.
 */
#include <iostream>

#include "patch/qrbdiff_tool.h"

int main(int argc, char** argv) {
  return qrb::tools::run_qrbdiff({argv + 1, argv + argc}, std::cout, std::cerr);
}
