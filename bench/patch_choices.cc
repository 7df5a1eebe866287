// How the patch maker covers the segments of one pair: it makes the patch
// as qrbdiff does (the default thread count) and prints the patch's size
// and how many segments kept long matches without the full scan, kept
// them over the full scan's, or took the full scan's pieces.
//
//   patch_choices OLD NEW
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "patch/diff_scan.h"
#include "patch/patch_make.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: patch_choices OLD NEW\n");
    return 2;
  }
  std::ifstream old_in(argv[1], std::ios::binary), new_in(argv[2], std::ios::binary);
  std::string old_bytes((std::istreambuf_iterator<char>(old_in)), std::istreambuf_iterator<char>());
  std::string new_bytes((std::istreambuf_iterator<char>(new_in)), std::istreambuf_iterator<char>());
  if (!old_in.good() && !old_in.eof()) return std::fprintf(stderr, "patch_choices: cannot read %s\n", argv[1]), 1;
  if (!new_in.good() && !new_in.eof()) return std::fprintf(stderr, "patch_choices: cannot read %s\n", argv[2]), 1;
  qrb::tools::SegmentChoices choices;
  qrb::tools::MakeOptions options;
  options.choices = &choices;
  std::string patch, error;
  if (!qrb::tools::make_patch(old_bytes, qrb::tools::MemorySource(new_bytes), options, &patch, &error))
    return std::fprintf(stderr, "patch_choices: %s\n", error.c_str()), 1;
  std::printf("patch %zu segments %zu long-kept %zu long-chosen %zu scanned %zu\n", patch.size(),
              choices.segments, choices.long_kept, choices.long_chosen, choices.scanned);
  return 0;
}
