// SPDX-License-Identifier: MIT
#include "platform/SaveFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tessmoor {

SaveFolder::SaveFolder(std::string path) : path_(std::move(path)) {
    if (::mkdir(path_.c_str(), 0777) == 0) {
        made_ = true;
        return;
    }
    const int error = errno;
    struct stat info {};
    if (error == EEXIST && ::lstat(path_.c_str(), &info) == 0) {
        // Never through a link, to a folder or nowhere: the files' names come
        // from the input, and a link planted where the folder goes would let
        // them land in any folder the link names.
        if (S_ISLNK(info.st_mode)) {
            throw FileError(path_, "it is a link, not a folder of its own");
        }
        if (S_ISDIR(info.st_mode)) {
            return;
        }
        throw FileError(path_, "it is a file, not a folder");
    }
    throw FileError(path_, SystemReason(error));
}

SaveFolder::~SaveFolder() {
    if (made_ && !kept_) {
        ::rmdir(path_.c_str());
    }
}

}  // namespace tessmoor
