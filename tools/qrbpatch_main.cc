/*
 * Passes run_qrbpatch the words after the program name, returning its status.
 */
#include <iostream>

#include "patch/qrbpatch_tool.h"

int main(int argc, char** argv) {
  return qrb::tools::run_qrbpatch({argv + 1, argv + argc}, std::cout, std::cerr);
}
