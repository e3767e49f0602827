// SPDX-License-Identifier: MIT
#include "platform/ProcessLimits.h"

#include <sys/resource.h>

#include <csignal>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tessmoor {

void PrepareForLimits() {
    std::signal(SIGXFSZ, SIG_IGN);
    // Files saved together hold a descriptor each until they take their
    // names (a model with a thousand copies of textures): the soft limit
    // goes up to the hard one, as the user allows.
    struct rlimit files {};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
#if defined(__GLIBC__)
    ::mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace tessmoor
