#pragma once

#include "services/ending.h"

// The two patch loops: each walks its work list once, in order, and brings
// every module not yet at the new level to it, recording it at once.
namespace qrb {

struct Run;

// Each stops at the first step that ends the run, with its ending.
Ending first_fix_patch_loop(Run* run);
Ending refix_patch_loop(Run* run);

}  // namespace qrb
