// SPDX-License-Identifier: MIT
#include "platform/SourceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/FolderDescriptor.h"

namespace tessmoor {

DescriptorSource::~DescriptorSource() {
    ::close(fd_);
}

size_t DescriptorSource::Read(char* out, size_t count) {
    for (;;) {
        const ssize_t got = ::read(fd_, out, count);
        if (got >= 0) {
            return static_cast<size_t>(got);
        }
        if (errno != EINTR) {
            throw FileError(path_, SystemReason(errno));
        }
    }
}

// O_NONBLOCK keeps a FIFO named like a model from hanging the open; it is
// refused below as not a regular file. Reads of a regular file ignore the
// flag, so it stays set rather than costing two more calls per model.
OpenedSourceFile OpenSourceFileIn(int folder, const char* name, const std::string& path) {
    int fd;
    do {
        fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        throw FileError(path, SystemReason(errno));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        throw FileError(path, SystemReason(error));
    }
    if (S_ISDIR(info.st_mode)) {
        ::close(fd);
        throw FileError(path, "it is a folder, not a file");
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        throw FileError(path, "it is not a regular file");
    }
    return {std::make_unique<DescriptorSource>(path, fd), static_cast<int64_t>(info.st_size)};
}

OpenedSourceFile OpenSourceFile(const std::string& path) {
    return OpenSourceFileIn(AT_FDCWD, path.c_str(), path);
}

int HoldSourceFolder(const std::string& folder) {
    return OpenFolderDescriptor(folder);
}

void ReleaseSourceFolder(int folder) {
    if (folder >= 0) {
        ::close(folder);
    }
}

}  // namespace tessmoor
