/*
 * Prepares the process before the installer runs, and returns its status.
 */
#include "host/real_platform.h"
#include "run/run_sequence.h"

int main(int argc, char** argv) {
  qrb::prepare_installer_process();
  return qrb::run_installer(argc, argv);
}
