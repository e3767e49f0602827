// SPDX-License-Identifier: MIT
#include "platform/FileError.h"

#include <system_error>

namespace tessmoor {

// The base is initialized before the members, so what() joins path and reason before either string
// is moved away.
FileError::FileError(std::string path, std::string reason)
    : std::runtime_error(path + ": " + reason),
      path_(std::move(path)),
      reason_(std::move(reason)) {}

std::string SystemReason(int error) {
    std::string text = std::generic_category().message(error);
    return text;
}

}  // namespace tessmoor
