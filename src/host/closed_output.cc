/*
 * Sets SIGPIPE to ignored process-wide, a setting that an exec carries over.
 */
#include "host/closed_output.h"

#include <signal.h>

namespace qrb::tools {

void ignore_closed_output() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace qrb::tools
