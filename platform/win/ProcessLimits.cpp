// SPDX-License-Identifier: MIT
#include "platform/ProcessLimits.h"

namespace tessmoor {

// Windows sends no signal for a file too large, and its heap keeps no arena
// for each thread: nothing to set.
void PrepareForLimits() {}

}  // namespace tessmoor
