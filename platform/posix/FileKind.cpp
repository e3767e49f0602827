// SPDX-License-Identifier: MIT
#include "platform/FileKind.h"

#include <sys/stat.h>

namespace tessmoor {

// Classifies what a path leads to with stat, which follows symbolic links, so a dangling link or
// any failed lookup counts as Missing.
FileKind KindOfFile(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return FileKind::Missing;
    }
    return S_ISREG(info.st_mode)   ? FileKind::Regular
           : S_ISDIR(info.st_mode) ? FileKind::Folder
                                   : FileKind::Other;
}

}  // namespace tessmoor
