/*
 * Calls ignore_closed_output, then gives run_qrbadm the whole argv, program name included.
 */
#include <iostream>

#include "adm/qrbadm_tool.h"
#include "host/closed_output.h"

int main(int argc, char** argv) {
  qrb::tools::ignore_closed_output();
  return qrb::adm::run_qrbadm(argc, argv, std::cout, std::cerr);
}
