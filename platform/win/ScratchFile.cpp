// SPDX-License-Identifier: MIT
#include "platform/ScratchFile.h"

#include <windows.h>

#include <random>

#include "platform/win/WinFiles.h"

namespace tessmoor {

namespace {

// Keeps bytes in a hidden temporary file that is written, read back and deleted through one
// handle. The constructor picks a folder, tries random names until one is new and stores the
// handle as an integer, which the other methods turn back into a HANDLE here. Writing has to be
// finished before reading starts, since both move the same file position. Failures are thrown as
// FileError, worded with the prefix that the constructor made.
HANDLE Handle(intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// The slash stays on the folder, so "out/a.obj" gives "out/" and "/a" gives "/" rather than an
// empty name.
std::string FolderFor(const std::string& besidePath) {
    if (besidePath.empty()) {
        wchar_t folder[MAX_PATH + 1];
        const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
        return length > 0 ? win::Utf8(std::wstring_view(folder, length)) : ".";
    }
    const auto slash = besidePath.find_last_of("/\\");
    return slash == std::string::npos ? "." : besidePath.substr(0, slash + 1);
}

}  // namespace

// The file goes when its handle is closed, by the process's end included.
ScratchFile::ScratchFile(const std::string& besidePath)
    : name_(besidePath),
      within_(besidePath.empty() ? "the temporary folder \"" + FolderFor(besidePath) +
                                       "\" cannot hold its scratch file: "
                                 : std::string()) {
    std::string folder = FolderFor(besidePath);
    if (folder.back() != '/' && folder.back() != '\\') {
        folder += '/';
    }
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring path =
            win::LongPath(folder + ".tessmoor-scratch-" + std::to_string(random()));
        // CREATE_NEW fails on a name that exists, so no other file is ever overwritten; share mode
        // 0 keeps other opens out while the handle lives.
        HANDLE file = ::CreateFileW(
            path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
            FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            handle_ = reinterpret_cast<intptr_t>(file);
            return;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            throw FileError(name_, within_ + win::WindowsReason(error));
        }
    }
    throw FileError(name_, within_ + win::WindowsReason(ERROR_FILE_EXISTS));
}

ScratchFile::~ScratchFile() {
    ::CloseHandle(Handle(handle_));
}

void ScratchFile::WriteAll(const char* data, size_t size) {
    while (size > 0) {
        // WriteFile takes a 32-bit length: a plain cast would turn 4 GiB into 0, so a pass writes
        // at most 1 GiB.
        const DWORD part = static_cast<DWORD>(std::min<size_t>(size, DWORD{1} << 30));
        DWORD done = 0;
        if (!::WriteFile(Handle(handle_), data, part, &done, nullptr)) {
            throw FileError(name_, within_ + win::WindowsReason(::GetLastError()));
        }
        data += done;
        size -= done;
    }
}

size_t ScratchFile::ReadRaw(char* out, size_t count) {
    // Writing left the position at the end, so the first read goes back to the start.
    if (readAt_ == 0) {
        LARGE_INTEGER start{};
        if (!::SetFilePointerEx(Handle(handle_), start, nullptr, FILE_BEGIN)) {
            throw FileError(name_, within_ + win::WindowsReason(::GetLastError()));
        }
    }
    DWORD got = 0;
    const DWORD part = static_cast<DWORD>(std::min<size_t>(count, DWORD{1} << 30));
    if (!::ReadFile(Handle(handle_), out, part, &got, nullptr)) {
        throw FileError(name_, within_ + win::WindowsReason(::GetLastError()));
    }
    return got;
}

}  // namespace tessmoor
