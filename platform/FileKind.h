// SPDX-License-Identifier: MIT
// What kind of file a path leads to, asked without opening it. Plain C++
// (no Qt).
#pragma once

#include <string>

namespace tessmoor {

enum class FileKind {
    Missing,  // nothing there (a dangling link included), or it cannot be looked at
    Regular,
    Folder,
    Other,  // a named pipe, a socket, a device
};

// The kind of the file `path` leads to, links followed. Never fails.
FileKind KindOfFile(const std::string& path);

}  // namespace tessmoor
