// copy_bench: one qrb::copy_file through the host platform, as the
// installer makes its archive, backup, restore and replacement copies.
//
// usage: copy_bench FROM TO
//   FROM and TO are QRB paths (C:\DLL\X.DLL) on the drives of the table that
//   QRB_DRIVES names. Exit status 0 when the copy is in place, 1 with the
//   result code on standard error otherwise.
#include <cstdio>

#include "services/file_services.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: copy_bench FROM TO\n");
    return 2;
  }
  int rc = qrb::copy_file(argv[1], argv[2]);
  if (rc != 0) {
    std::fprintf(stderr, "copy_bench: copy_file %s %s: result code %d\n", argv[1], argv[2], rc);
    return 1;
  }
  return 0;
}
