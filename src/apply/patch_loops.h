#pragma once

// The two patch loops: each walks its work list once, in order, and brings
// every module not yet at the new level to it, recording it at once.
namespace qrb {

struct Run;

void first_fix_patch_loop(const Run& run);
void refix_patch_loop(const Run& run);

}  // namespace qrb
