// SPDX-License-Identifier: MIT
#include "platform/Console.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace tessmoor::console {

namespace {

HANDLE Handle(int fd) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

}  // namespace

void PrepareStandardStreams() {
    // Windows sends no signal for a broken pipe: the write fails instead.
    ::_setmode(kOutput, _O_BINARY);
}

int EndForGoneReader() {
    return 1;
}

bool IsTerminal(int fd) {
    DWORD mode = 0;
    return ::GetConsoleMode(Handle(fd), &mode) != 0;
}

size_t Columns(int fd) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(Handle(fd), &info) == 0) {
        return 0;
    }
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? static_cast<size_t>(columns) : 0;
}

ptrdiff_t WriteSome(int fd, const char* data, size_t size) {
    // Straight to the system: the C runtime tells no pipe without a reader
    // from a wrong argument.
    DWORD wrote = 0;
    if (::WriteFile(Handle(fd), data, static_cast<DWORD>(std::min<size_t>(size, 1u << 30)), &wrote,
                    nullptr) != 0) {
        return static_cast<ptrdiff_t>(wrote);
    }
    switch (const DWORD error = ::GetLastError()) {
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
        case ERROR_PIPE_NOT_CONNECTED:
            errno = EPIPE;
            break;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            errno = ENOSPC;
            break;
        default:
            errno = error == ERROR_INVALID_HANDLE ? EBADF : EIO;
    }
    return -1;
}

void Show(int fd, std::string_view text) {
    // The console takes UTF-16; bytes that are not UTF-8 show as U+FFFD.
    if (text.empty()) {
        return;
    }
    const int size = static_cast<int>(text.size());
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (length <= 0) {
        return;
    }
    std::wstring wide(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    const HANDLE console = Handle(fd);
    const wchar_t* at = wide.data();
    auto left = static_cast<DWORD>(wide.size());
    while (left > 0) {
        DWORD wrote = 0;
        if (::WriteConsoleW(console, at, left, &wrote, nullptr) == 0 || wrote == 0) {
            return;
        }
        at += wrote;
        left -= wrote;
    }
}

}  // namespace tessmoor::console
