// SPDX-License-Identifier: MIT
// The Windows side of the folder listing: names in UTF-8 of the system's
// UTF-16, every path given to the system in its long form.
#include "platform/FileListing.h"

#include <windows.h>

#include <algorithm>

#include "platform/win/WinFiles.h"

namespace tessmoor {

namespace {

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return FileIdentity{info.dwVolumeSerialNumber,
                        (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

}  // namespace

std::optional<FileLook> LookAtFile(const std::string& path) {
    std::wstring wide;
    try {
        wide = win::LongPath(path);
    } catch (const FileError&) {
        return std::nullopt;
    }
    // No access asked for: enough to read the identity of a file that another
    // program holds open, a folder included.
    HANDLE file =
        ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = ::GetFileInformationByHandle(file, &info) != 0;
    ::CloseHandle(file);
    if (!known) {
        return std::nullopt;
    }
    return FileLook{IdentityOf(info), info.nNumberOfLinks};
}

std::optional<FileIdentity> IdentifyFile(const std::string& path) {
    const std::optional<FileLook> look = LookAtFile(path);
    return look ? std::optional(look->identity) : std::nullopt;
}

namespace {

// The final path of the file `file` is open on, links followed, without the
// long form's prefix; empty when the system cannot tell it.
std::wstring FinalPathOf(HANDLE file) {
    std::wstring final(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(
            file, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
        if (length == 0) {
            final.clear();
            break;
        }
        if (length < final.size()) {
            final.resize(length);
            break;
        }
        final.resize(length);
    }
    if (final.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        return L"\\\\" + final.substr(8);
    }
    if (final.rfind(L"\\\\?\\", 0) == 0) {
        return final.substr(4);
    }
    return final;
}

// The final path of an existing file or folder, as FinalPathOf; empty when
// it cannot be opened.
std::wstring FinalPath(const std::wstring& wide) {
    HANDLE file =
        ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return {};
    }
    std::wstring final = FinalPathOf(file);
    ::CloseHandle(file);
    return final;
}

// A path as the rest of the program joins paths: "/" between its parts.
std::string WithSlashes(const std::wstring& path) {
    std::string text = win::Utf8(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

}  // namespace

std::string RealPath(const std::string& path) {
    std::wstring at;
    try {
        at = win::LongPath(path.empty() ? std::string(".") : path);
    } catch (const FileError&) {
        return path;
    }
    std::wstring rest;  // the missing parts
    for (;;) {
        const std::wstring final = FinalPath(at);
        if (!final.empty()) {
            return WithSlashes(rest.empty() ? final : final + L"\\" + rest);
        }
        const size_t slash = at.find_last_of(L'\\');
        if (slash == std::wstring::npos || slash + 1 >= at.size() || slash <= 6) {
            // Nothing of it is there: its long form, without the prefix.
            const std::wstring whole = rest.empty() ? at : at + L"\\" + rest;
            return WithSlashes(whole.rfind(L"\\\\?\\", 0) == 0 ? whole.substr(4) : whole);
        }
        const std::wstring name = at.substr(slash + 1);
        rest = rest.empty() ? name : name + L"\\" + rest;
        at.resize(slash);
    }
}

std::optional<FileLook> LookAtStandardOutput() {
    BY_HANDLE_FILE_INFORMATION info{};
    // A console or a pipe has no such information: not a file of a folder.
    if (::GetFileInformationByHandle(::GetStdHandle(STD_OUTPUT_HANDLE), &info) == 0) {
        return std::nullopt;
    }
    return FileLook{IdentityOf(info), info.nNumberOfLinks};
}

std::optional<FileIdentity> IdentifyStandardOutput() {
    const std::optional<FileLook> look = LookAtStandardOutput();
    return look ? std::optional(look->identity) : std::nullopt;
}

std::optional<std::string> StandardOutputPath() {
    if (!IdentifyStandardOutput()) {
        return std::nullopt;  // no file
    }
    const std::wstring final = FinalPathOf(::GetStdHandle(STD_OUTPUT_HANDLE));
    if (final.empty()) {
        return std::nullopt;
    }
    return WithSlashes(final);
}

namespace {

// The names in `folder` that match `pattern` and are regular files, or with
// `folders` folders: hidden entries (a leading dot or the hidden attribute)
// left out, links followed to what they lead to, those leading nowhere left
// out. Throws FileError when the folder cannot be read.
// `seen`, when given, gets beside each name the identity of the file a link
// leads to, and none for the rest.
std::vector<std::string> ListEntries(const std::string& folder, std::string_view pattern,
                                     bool folders,
                                     std::vector<std::optional<FileIdentity>>* seen = nullptr) {
    std::vector<std::string> names;
    std::wstring prefix = win::LongPath(folder);
    if (prefix.empty()) {
        throw FileError(folder, win::WindowsReason(ERROR_PATH_NOT_FOUND));
    }
    if (prefix.back() != L'\\') {
        prefix += L'\\';
    }
    WIN32_FIND_DATAW entry{};
    HANDLE find = ::FindFirstFileExW((prefix + L"*").c_str(), FindExInfoBasic, &entry,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            return names;  // a drive's empty root has not even "." in it
        }
        throw FileError(folder, win::WindowsReason(error));
    }
    do {
        const std::wstring_view name(entry.cFileName);
        const DWORD attributes = entry.dwFileAttributes;
        if (name.empty() || name[0] == L'.' || (attributes & FILE_ATTRIBUTE_HIDDEN) != 0) {
            continue;
        }
        const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if (!link && ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != folders) {
            continue;
        }
        std::string text = win::Utf8(name);
        if (!MatchesPattern(text, pattern)) {
            continue;
        }
        std::optional<FileIdentity> identity;
        if (link) {
            // A link is listed by what it leads to.
            HANDLE target =
                ::CreateFileW((prefix + std::wstring(name)).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            if (target == INVALID_HANDLE_VALUE) {
                continue;
            }
            BY_HANDLE_FILE_INFORMATION info{};
            const bool known = ::GetFileInformationByHandle(target, &info);
            ::CloseHandle(target);
            if (!known || ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != folders) {
                continue;
            }
            identity = IdentityOf(info);
        }
        names.push_back(std::move(text));
        if (seen != nullptr) {
            seen->push_back(identity);
        }
    } while (::FindNextFileW(find, &entry));
    const DWORD error = ::GetLastError();
    ::FindClose(find);
    if (error != ERROR_NO_MORE_FILES) {
        throw FileError(folder, win::WindowsReason(error));
    }
    return names;
}

}  // namespace

FolderListing::FolderListing(const std::string& folder, std::string_view pattern)
    : folder_(folder), pattern_(pattern) {
    names_ = ListEntries(folder, pattern, false, &seen_);
    identity_ = IdentifyFile(folder);
    Sort();
}

std::vector<std::string> ListSubfolders(const std::string& folder) {
    std::vector<std::string> names;
    try {
        names = ListEntries(folder, "*", true);
    } catch (const FileError&) {
        return {};
    }
    std::sort(names.begin(), names.end(), ListedBefore);
    return names;
}

std::string CurrentFolder() {
    return win::CurrentFolderName();
}

bool EndsInSeparator(std::string_view path) {
    // Either slash separates there.
    return path.ends_with('/') || path.ends_with('\\');
}

}  // namespace tessmoor
