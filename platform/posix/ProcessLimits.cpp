// SPDX-License-Identifier: MIT
#include "platform/ProcessLimits.h"

#include <csignal>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tessmoor {

void PrepareForLimits() {
    std::signal(SIGXFSZ, SIG_IGN);
#if defined(__GLIBC__)
    ::mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace tessmoor
