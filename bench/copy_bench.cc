// copy_bench: one qrb::copy_file through the host platform, as the
// installer makes its archive, backup, restore and replacement copies.
//
// usage: copy_bench FROM TO [COUNT]
//   FROM and TO are QRB paths (C:\DLL\X.DLL) on the drives of the table that
//   QRB_DRIVES names. COUNT (default 1) copies one after another, each but
//   the first over the one before, so that one process's CPU time divided by
//   COUNT is what a copy over an existing module costs without the process
//   start. Exit status 0 when the copies are in place, 1 with the result
//   code on standard error otherwise.
#include <cstdio>
#include <cstdlib>

#include "services/file_services.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: copy_bench FROM TO [COUNT]\n");
    return 2;
  }
  long count = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 1;
  for (long i = 0; i < count; ++i) {
    int rc = qrb::copy_file(argv[1], argv[2]);
    if (rc != 0) {
      std::fprintf(stderr, "copy_bench: copy_file %s %s: result code %d\n", argv[1], argv[2], rc);
      return 1;
    }
  }
  return 0;
}
