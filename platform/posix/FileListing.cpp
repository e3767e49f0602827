// SPDX-License-Identifier: MIT
// The POSIX side of the folder listing: names as the file system's bytes,
// every entry reached by its name in its folder.
#include "platform/FileListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "platform/posix/FolderDescriptor.h"

namespace tessmoor {

namespace {

FileIdentity IdentityOf(const struct stat& status) {
    return FileIdentity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

FileLook LookOf(const struct stat& status) {
    return FileLook{IdentityOf(status), static_cast<uint64_t>(status.st_nlink)};
}

}  // namespace

FolderListing::FolderListing(const std::string& folder, std::string_view pattern)
    : folder_(folder), pattern_(pattern) {
    // Each entry is checked by its name in the folder, never by its whole
    // path: a model whose path passes the system's limit is listed all the same.
    const int fd = OpenFolderDescriptor(folder);
    if (fd < 0) {
        throw FileError(folder, SystemReason(errno));
    }
    DIR* const dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        ::close(fd);
        throw FileError(folder, SystemReason(error));
    }
    if (struct stat info{}; ::fstat(fd, &info) == 0) {
        identity_ = IdentityOf(info);
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            const int error = errno;
            if (error != 0) {
                ::closedir(dir);
                throw FileError(folder, SystemReason(error));
            }
            break;
        }
        const std::string_view name = entry->d_name;
        if (name.empty() || name[0] == '.' || !MatchesPattern(name, pattern)) {
            continue;
        }
        // The listing's own type answers for most entries; only links and
        // file systems that give no type cost a stat.
        if (entry->d_type == DT_REG) {
            names_.emplace_back(name);
            seen_.emplace_back();
            continue;
        }
        if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) {
            continue;  // folders, devices, FIFOs, sockets
        }
        struct stat info {};
        std::optional<FileIdentity> seen;
        if (::fstatat(fd, entry->d_name, &info, 0) != 0) {
            if (errno == ENOENT || errno == ELOOP) {
                continue;  // a dangling link, or gone since it was listed
            }
            // Kept: opening it says why it cannot be read, rather than the
            // model going missing from the merge without a word.
        } else if (!S_ISREG(info.st_mode)) {
            continue;  // folders, devices
        } else {
            seen = IdentityOf(info);
        }
        names_.emplace_back(name);
        seen_.push_back(seen);
    }
    ::closedir(dir);
    Sort();
}

int OpenFolderDescriptor(const std::string& path) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    int fd;
    do {
        fd = ::open(path.c_str(), kFlags);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != ENAMETOOLONG) {
        return fd;
    }
    // One folder at a time from the root or the current folder; each step's
    // name fits, and the system resolves it as it would the whole path.
    fd = ::open(path.starts_with('/') ? "/" : ".", kFlags);
    size_t begin = 0;
    while (fd >= 0 && begin < path.size()) {
        const size_t slash = std::min(path.find('/', begin), path.size());
        const std::string step = path.substr(begin, slash - begin);
        begin = slash + 1;
        if (step.empty()) {
            continue;
        }
        int next;
        do {
            next = ::openat(fd, step.c_str(), kFlags);
        } while (next < 0 && errno == EINTR);
        const int error = errno;
        ::close(fd);
        fd = next;
        errno = error;
    }
    return fd;
}

std::vector<std::string> ListSubfolders(const std::string& folder) {
    std::vector<std::string> names;
    const int fd = OpenFolderDescriptor(folder);
    if (fd < 0) {
        return names;
    }
    DIR* const dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        if (entry->d_type == DT_DIR) {
            names.emplace_back(entry->d_name);
            continue;
        }
        struct stat info {};
        if ((entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) &&
            ::fstatat(fd, entry->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode)) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end(), ListedBefore);
    return names;
}

std::string CurrentFolder() {
    std::string folder(256, '\0');
    while (::getcwd(folder.data(), folder.size()) == nullptr) {
        if (errno != ERANGE) {
            return ".";
        }
        folder.resize(folder.size() * 2);
    }
    folder.resize(std::char_traits<char>::length(folder.c_str()));
    return folder;
}

bool EndsInSeparator(std::string_view path) {
    return path.ends_with('/');
}

std::optional<FileLook> LookAtFile(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        // A path past the system's limit is looked at in its folder, as the
        // listing reaches the folder's files.
        const size_t slash = path.rfind('/');
        if (errno != ENAMETOOLONG || slash == std::string::npos) {
            return std::nullopt;
        }
        const int folder = OpenFolderDescriptor(slash == 0 ? "/" : path.substr(0, slash));
        if (folder < 0) {
            return std::nullopt;
        }
        const bool found = ::fstatat(folder, path.c_str() + slash + 1, &status, 0) == 0;
        ::close(folder);
        if (!found) {
            return std::nullopt;
        }
    }
    return LookOf(status);
}

std::optional<FileIdentity> IdentifyFile(const std::string& path) {
    const std::optional<FileLook> look = LookAtFile(path);
    return look ? std::optional(look->identity) : std::nullopt;
}

std::string RealPath(const std::string& path) {
    constexpr int kMaxLinks = 40;  // as the kernel follows at most
    std::string at = path.empty() ? std::string(".") : path;
    std::string rest;  // the missing parts, as written
    int links = 0;
    for (;;) {
        if (char* real = ::realpath(at.c_str(), nullptr)) {
            std::filesystem::path joined(real);
            std::free(real);
            if (!rest.empty()) {
                joined = (joined / rest).lexically_normal();
            }
            return joined.string();
        }
        // A link to a missing file leads to that file's name.
        struct stat info {};
        if (::lstat(at.c_str(), &info) == 0 && S_ISLNK(info.st_mode) && links++ < kMaxLinks) {
            std::string target(static_cast<size_t>(info.st_size) + 1, '\0');
            const ssize_t length = ::readlink(at.c_str(), target.data(), target.size());
            if (length > 0 && static_cast<size_t>(length) < target.size()) {
                target.resize(static_cast<size_t>(length));
                const size_t slash = at.find_last_of('/');
                at = target[0] == '/' || slash == std::string::npos
                         ? target
                         : at.substr(0, slash + 1) + target;
                continue;
            }
        }
        while (at.size() > 1 && at.back() == '/') {
            at.pop_back();
        }
        const size_t slash = at.find_last_of('/');
        const std::string name = slash == std::string::npos ? at : at.substr(slash + 1);
        if (name.empty() || at == ".") {
            // Nothing of it can be resolved, not even the current folder.
            const std::filesystem::path whole = std::filesystem::path(path).is_absolute()
                                                    ? std::filesystem::path(path)
                                                    : CurrentFolder() / std::filesystem::path(path);
            return whole.lexically_normal().string();
        }
        rest = rest.empty() ? name : name + "/" + rest;
        at = slash == std::string::npos ? "." : slash == 0 ? "/" : at.substr(0, slash);
    }
}

std::optional<FileLook> LookAtStandardOutput() {
    struct stat status {};
    if (::fstat(STDOUT_FILENO, &status) != 0) {
        return std::nullopt;
    }
    return LookOf(status);
}

std::optional<FileIdentity> IdentifyStandardOutput() {
    const std::optional<FileLook> look = LookAtStandardOutput();
    return look ? std::optional(look->identity) : std::nullopt;
}

std::optional<std::string> StandardOutputPath() {
    // Linux names a descriptor's file in /proc; elsewhere the link is missing.
    std::string path(PATH_MAX, '\0');
    const ssize_t length = ::readlink("/proc/self/fd/1", path.data(), path.size());
    if (length <= 0 || static_cast<size_t>(length) >= path.size() || path[0] != '/') {
        return std::nullopt;
    }
    path.resize(static_cast<size_t>(length));
    // A file removed or renamed since is named otherwise, or not at all.
    const std::optional<FileIdentity> written = IdentifyStandardOutput();
    if (!written || IdentifyFile(path) != written) {
        return std::nullopt;
    }
    return path;
}

}  // namespace tessmoor
