// SPDX-License-Identifier: MIT
#include "platform/FileListing.h"

#ifdef _WIN32
#include "platform/win/WinFiles.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FolderDescriptor.h"
#endif

#include <algorithm>

namespace tessmoor {

namespace {

char Fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// As bytes, not as char: a byte of 0x80 or above sorts after every ASCII one.
unsigned char FoldedByte(char c) {
    return static_cast<unsigned char>(Fold(c));
}

}  // namespace

bool ListedBefore(std::string_view a, std::string_view b) {
    const auto folded = [](char x, char y) { return FoldedByte(x) < FoldedByte(y); };
    if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), folded)) {
        return true;
    }
    if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), folded)) {
        return false;
    }
    return a < b;  // names equal but for case: a fixed order, bytes compared unsigned
}

bool MatchesPattern(std::string_view name, std::string_view pattern) {
    // Iterative glob with one backtrack point: linear in practice.
    size_t n = 0, p = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || Fold(pattern[p]) == Fold(name[n]))) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

std::vector<std::string> ListFolder(const std::string& folder, std::string_view pattern) {
#ifdef _WIN32
    std::vector<std::string> names = win::ListRegularFiles(folder, pattern);
#else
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
    std::vector<std::string> names;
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
        struct stat info {};
        if (::fstatat(fd, entry->d_name, &info, 0) != 0) {
            if (errno == ENOENT || errno == ELOOP) {
                continue;  // a dangling link, or gone since it was listed
            }
            // Kept: opening it says why it cannot be read, rather than the
            // model going missing from the merge without a word.
        } else if (!S_ISREG(info.st_mode)) {
            continue;  // folders, devices
        }
        names.emplace_back(name);
    }
    ::closedir(dir);
#endif
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return ListedBefore(a, b); });
    return names;
}

#ifndef _WIN32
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
#endif

std::vector<std::string> ListSubfolders(const std::string& folder) {
    std::vector<std::string> names;
#ifdef _WIN32
    try {
        names = win::ListFolders(folder);
    } catch (const FileError&) {
        return {};
    }
#else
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
        struct stat info {};
        if (entry->d_name[0] != '.' && ::fstatat(fd, entry->d_name, &info, 0) == 0 &&
            S_ISDIR(info.st_mode)) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(dir);
#endif
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return ListedBefore(a, b); });
    return names;
}

std::string CurrentFolder() {
#ifdef _WIN32
    return win::CurrentFolderName();
#else
    std::string folder(256, '\0');
    while (::getcwd(folder.data(), folder.size()) == nullptr) {
        if (errno != ERANGE) {
            return ".";
        }
        folder.resize(folder.size() * 2);
    }
    folder.resize(std::char_traits<char>::length(folder.c_str()));
    return folder;
#endif
}

std::string PathInFolder(std::string_view folder, std::string_view name) {
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path.append(folder);
#ifdef _WIN32
    // Either slash separates there: "C:\models\" names its files "C:\models\a.obj".
    const bool separated = path.ends_with('/') || path.ends_with('\\');
#else
    const bool separated = path.ends_with('/');
#endif
    if (!separated) {
        path += '/';
    }
    path.append(name);
    return path;
}

std::optional<FileIdentity> IdentifyFile(const std::string& path) {
#ifdef _WIN32
    return win::IdentifyFile(path);
#else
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
    return FileIdentity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
#endif
}

std::vector<std::string> ListFiles(const std::string& folder, std::string_view pattern) {
    try {
        return ListFolder(folder, pattern);
    } catch (const FileError&) {
        return {};
    }
}

}  // namespace tessmoor
