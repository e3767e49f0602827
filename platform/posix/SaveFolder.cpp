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
    // A link to a folder is taken as the folder, as a save writes through links.
    if (error == EEXIST && ::stat(path_.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            return;
        }
        throw FileError(path_, "it is a file, not a folder");
    }
    // Not made through a link that leads nowhere: where to would be the
    // link's to say, and the folder would not travel with the model.
    if (error == EEXIST && ::lstat(path_.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        throw FileError(path_, "it is a link that leads to no folder");
    }
    throw FileError(path_, SystemReason(error));
}

SaveFolder::~SaveFolder() {
    if (made_ && !kept_) {
        ::rmdir(path_.c_str());
    }
}

}  // namespace tessmoor
