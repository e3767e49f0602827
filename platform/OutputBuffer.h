// SPDX-License-Identifier: MIT
// The output file's buffer size, shared by the save of every platform.
#pragma once

#include <cstddef>

namespace tessmoor {

inline constexpr size_t kOutputBuffer = size_t{1} << 20;

}  // namespace tessmoor
