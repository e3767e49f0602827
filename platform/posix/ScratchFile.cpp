// SPDX-License-Identifier: MIT
#include "platform/ScratchFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

namespace tessmoor {

namespace {

// Gives each ScratchFile an open file without a name, in the folder of the path it stands beside
// or in the temporary folder. The constructor keeps the descriptor in handle_ and the destructor
// closes it, at which point the system frees the space. WriteAll moves the descriptor's own
// offset, while ReadRaw reads at readAt_ and moves neither.
std::string FolderFor(const std::string& besidePath) {
    if (besidePath.empty()) {
        const char* temporary = std::getenv("TMPDIR");
        return temporary != nullptr && *temporary != '\0' ? temporary : "/tmp";
    }
    const auto slash = besidePath.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    // "/a.obj" has its slash at 0, where the cut would leave an empty folder, so the root is named
    // outright; "models/a.obj" gives "models".
    return slash == 0 ? "/" : besidePath.substr(0, slash);
}

int OpenScratch(const std::string& folder) {
#ifdef O_TMPFILE
    int fd;
    do {
        fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    // These three errors are how a kernel or file system without O_TMPFILE answers, and only they
    // lead on to the named file. Any other failure goes back with errno set for the caller's
    // message.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
        return fd;
    }
#endif
    // A name of its own, removed as soon as it is open.
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = folder + "/.tessmoor-scratch-" + std::to_string(random());
        int named;
        do {
            named = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        } while (named < 0 && errno == EINTR);
        if (named >= 0) {
            ::unlink(path.c_str());
            return named;
        }
        // Only a name already taken is worth another try with a new number.
        if (errno != EEXIST) {
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

ScratchFile::ScratchFile(const std::string& besidePath)
    : name_(besidePath),
      within_(besidePath.empty() ? "the temporary folder \"" + FolderFor(besidePath) +
                                       "\" cannot hold its scratch file: "
                                 : std::string()) {
    const int fd = OpenScratch(FolderFor(besidePath));
    if (fd < 0) {
        throw FileError(name_, within_ + SystemReason(errno));
    }
    handle_ = fd;
}

ScratchFile::~ScratchFile() {
    ::close(static_cast<int>(handle_));
}

void ScratchFile::WriteAll(const char* data, size_t size) {
    while (size > 0) {
        // A write may take fewer bytes than asked: 4 done out of 10 leaves 6 for the next round.
        const ssize_t done = ::write(static_cast<int>(handle_), data, size);
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw FileError(name_, within_ + SystemReason(errno));
        }
        data += done;
        size -= static_cast<size_t>(done);
    }
}

size_t ScratchFile::ReadRaw(char* out, size_t count) {
    for (;;) {
        const ssize_t got =
            ::pread(static_cast<int>(handle_), out, count, static_cast<off_t>(readAt_));
        // Zero means the end of the file, and a count below the one asked for is passed on as it
        // is.
        if (got >= 0) {
            return static_cast<size_t>(got);
        }
        if (errno != EINTR) {
            throw FileError(name_, within_ + SystemReason(errno));
        }
    }
}

}  // namespace tessmoor
