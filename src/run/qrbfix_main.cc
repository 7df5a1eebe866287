#include "run/run_sequence.h"
#include "services/real_platform.h"

int main(int argc, char** argv) {
  qrb::prepare_installer_process();
  return qrb::run_installer(argc, argv);
}
