// SPDX-License-Identifier: MIT
// A folder's descriptor, for reaching its files by name: what a file is called
// in its folder always fits the system's limits, where the whole path may not.
// Windows reaches long paths through their long form instead.
#pragma once

#include <string>

namespace tessmoor {

// A descriptor of the folder `path` for listing it and for the *at() calls, or
// -1 with errno set. A path too long for the system as a whole is opened one
// folder at a time.
int OpenFolderDescriptor(const std::string& path);

}  // namespace tessmoor
