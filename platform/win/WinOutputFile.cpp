// SPDX-License-Identifier: MIT
// The atomic save on Windows: the bytes go to a temporary file in the folder
// of the file that is replaced, FlushFileBuffers puts them on disk, and
// MoveFileExW renames the temporary file over the target, written through.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cerrno>

#include "platform/OutputBuffer.h"
#include "platform/OutputFile.h"
#include "platform/win/WinFiles.h"

namespace tessmoor {

namespace {

// Attributes that a replacing file takes over from the file it replaces, as
// the POSIX save keeps the permissions.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The file that a save to `path` replaces: links lead to the file itself,
// which is then replaced in its own folder while the links stay. Refuses what
// must not be replaced. `attributes` is 0 when there is no file yet.
struct Target {
    std::wstring path;
    DWORD attributes = 0;
};

// With `linkReplaced`, a link (a reparse point) is the target itself, taken
// as no file yet: MoveFileExW replaces the link, not what it leads to.
Target FindTarget(const std::string& path, bool linkReplaced) {
    Target target{win::LongPath(path)};
    if (win::NamesDevice(target.path)) {
        throw FileError(path, "it names a device, not a file");
    }
    if (linkReplaced) {
        const DWORD attributes = ::GetFileAttributesW(target.path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            return target;
        }
    }
    HANDLE existing = ::CreateFileW(target.path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (existing == INVALID_HANDLE_VALUE) {
        return target;  // nothing there yet, or the folder is missing: creating says which
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const char* refusal = nullptr;
    if (::GetFileType(existing) != FILE_TYPE_DISK) {
        refusal = "it names a device, not a file";
    } else if (!::GetFileInformationByHandle(existing, &info)) {
        const std::string reason = win::WindowsReason(::GetLastError());
        ::CloseHandle(existing);
        throw FileError(path, reason);
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        refusal = "it is a folder, not a file";
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        refusal = "the file is read-only";
    }
    if (refusal == nullptr && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        std::wstring final(MAX_PATH, L'\0');
        for (;;) {
            const DWORD length = ::GetFinalPathNameByHandleW(
                existing, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
            if (length == 0) {
                break;  // keep the path as given
            }
            if (length < final.size()) {
                final.resize(length);
                target.path = std::move(final);
                break;
            }
            final.resize(length);
        }
    }
    ::CloseHandle(existing);
    if (refusal != nullptr) {
        throw FileError(path, refusal);
    }
    target.attributes = info.dwFileAttributes;
    return target;
}

std::wstring FolderOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

}  // namespace

// Windows starts write-back itself; FlushFileBuffers waits for the rest.
class OutputFile::WriteBack {};

void OutputFile::WriteBackEnd::operator()(WriteBack* writeBack) const noexcept {
    delete writeBack;
}

void OutputFile::StartWriteBack() {}

OutputFile::OutputFile(std::string path, Temporary /*temporary: always named here*/, Links links)
    : path_(std::move(path)), linksReplaced_(links == Links::Replaced) {
    const Target target = FindTarget(path_, linksReplaced_);
    // A short name of its own, so that the target's name cannot push it past
    // the file system's limit; the process id and a counter keep two saves
    // from meeting, and CREATE_NEW from taking over a file that is there.
    static std::atomic<unsigned> counter{0};
    const std::wstring folder = FolderOf(target.path);
    HANDLE file = INVALID_HANDLE_VALUE;
    std::wstring temp;
    for (int attempt = 0; file == INVALID_HANDLE_VALUE; ++attempt) {
        temp = folder + L"\\.tessmoor-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
               std::to_wstring(counter++);
        file = ::CreateFileW(temp.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD error = ::GetLastError();
            if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt > 100) {
                throw FileError(path_, win::WindowsReason(error));
            }
        }
    }
    fd_ = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
    if (fd_ < 0) {
        ::CloseHandle(file);
        ::DeleteFileW(temp.c_str());
        throw FileError(path_, SystemReason(EMFILE));
    }
    tempPath_ = win::Utf8(temp);
    buffer_ = std::make_unique<char[]>(kOutputBuffer);
}

void OutputFile::DiscardFile() noexcept {
    if (fd_ >= 0) {
        ::_close(fd_);
        fd_ = -1;
    }
    if (!tempPath_.empty()) {
        try {
            ::DeleteFileW(win::Utf16(tempPath_, path_).c_str());
        } catch (...) {
            // Cannot happen: the name was made from UTF-16.
        }
        tempPath_.clear();
    }
}

namespace {

// A write where the file's pointer is (`at` null), or at `at`'s offset (the
// pointer then moves with it, and is put back by the caller).
size_t WriteTo(const std::string& path, int fd, const char* data, size_t size, OVERLAPPED* at) {
    const auto file = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    const auto want = static_cast<DWORD>(std::min<size_t>(size, size_t{1} << 30));
    DWORD done = 0;
    if (!::WriteFile(file, data, want, &done, at)) {
        const DWORD error = ::GetLastError();
        // A pipe without a reader and a full disk are told in the words the
        // other platforms use.
        switch (error) {
            case ERROR_BROKEN_PIPE:
            case ERROR_NO_DATA:
            case ERROR_PIPE_NOT_CONNECTED:
                throw FileError(path, SystemReason(EPIPE));
            case ERROR_DISK_FULL:
            case ERROR_HANDLE_DISK_FULL:
                throw FileError(path, SystemReason(ENOSPC));
            default:
                throw FileError(path, win::WindowsReason(error));
        }
    }
    return done;
}

OVERLAPPED At(uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFU);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

}  // namespace

size_t OutputFile::WriteRaw(const char* data, size_t size) {
    return WriteTo(path_, fd_, data, size, nullptr);
}

size_t OutputFile::WriteRawAt(uint64_t offset, const char* data, size_t size) {
    OVERLAPPED at = At(offset);
    size_t done = 0;
    try {
        done = WriteTo(path_, fd_, data, size, &at);
    } catch (...) {
        SeekToEnd();
        throw;
    }
    SeekToEnd();
    return done;
}

size_t OutputFile::ReadRawAt(uint64_t offset, char* out, size_t count) {
    const auto file = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));
    const auto want = static_cast<DWORD>(std::min<size_t>(count, size_t{1} << 30));
    DWORD got = 0;
    OVERLAPPED at = At(offset);
    const BOOL read = ::ReadFile(file, out, want, &got, &at);
    const DWORD error = ::GetLastError();
    SeekToEnd();
    if (!read && error != ERROR_HANDLE_EOF) {
        throw FileError(path_, win::WindowsReason(error));
    }
    return read ? got : 0;
}

void OutputFile::SeekToEnd() {
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(written_);
    if (!::SetFilePointerEx(reinterpret_cast<HANDLE>(::_get_osfhandle(fd_)), end, nullptr,
                            FILE_BEGIN)) {
        throw FileError(path_, win::WindowsReason(::GetLastError()));
    }
}

void OutputFile::SyncFolder(const std::string& /*folder: the rename wrote through*/) {}

void OutputFile::Complete() {
    Flush();
    if (standardOutput_) {
        fd_ = -1;
        return;
    }
    const auto fail = [this](const std::string& reason) {
        Discard();
        throw FileError(path_, reason);
    };
    const auto file = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));
    // The file's bytes reach the disk before its name does, so a crash leaves
    // either the old file or the whole new one.
    if (!::FlushFileBuffers(file)) {
        fail(win::WindowsReason(::GetLastError()));
    }
    // What is there now decides: it may have become read-only or a folder
    // while the document was written.
    Target target;
    try {
        target = FindTarget(path_, linksReplaced_);
    } catch (const FileError& error) {
        fail(error.Reason());
    }
    if ((target.attributes & kKeptAttributes) != 0) {
        FILE_BASIC_INFO basic{};
        basic.FileAttributes = target.attributes & kKeptAttributes;
        ::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
    }
    const int fd = fd_;
    fd_ = -1;
    if (::_close(fd) != 0) {
        fail(SystemReason(errno));
    }
    target_ = win::Utf8(target.path);
    folder_ = win::Utf8(FolderOf(target.path));
    completed_ = true;
    // Nothing more is written: files saved together wait for their names
    // without holding a buffer each.
    buffer_.reset();
}

void OutputFile::RenameCompleted() {
    const auto fail = [this](const std::string& reason) {
        Discard();
        throw FileError(path_, reason);
    };
    const std::wstring temp = win::Utf16(tempPath_, path_);
    const std::wstring target = win::Utf16(target_, path_);
    if (!::MoveFileExW(temp.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        fail(win::WindowsReason(::GetLastError()));
    }
    tempPath_.clear();
}

}  // namespace tessmoor
