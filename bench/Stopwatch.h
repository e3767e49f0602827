// SPDX-License-Identifier: MIT
// The benchmarks' clock: a steady one, read in seconds.
#pragma once

#include <chrono>

namespace tessmoor::bench {

using Clock = std::chrono::steady_clock;

// The seconds from `since` until now.
inline double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

}  // namespace tessmoor::bench
