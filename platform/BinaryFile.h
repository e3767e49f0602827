// SPDX-License-Identifier: MIT
// A whole file's bytes as they are, for files that are not text (images).
// Plain C++ (no Qt).
#pragma once

#include <string>

#include "platform/FileError.h"

namespace tessmoor {

// The bytes of the regular file `path`, at most the length it had when it
// was opened. Throws FileError (the path and the reason) when it cannot be
// opened or read, or is no regular file.
std::string ReadBinaryFile(const std::string& path);

}  // namespace tessmoor
