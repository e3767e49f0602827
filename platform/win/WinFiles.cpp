// SPDX-License-Identifier: MIT
#include "platform/win/WinFiles.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/FileError.h"
#include "platform/Utf16.h"

namespace tessmoor::win {

namespace {

// Turns UTF-8 paths into long-form UTF-16 ones and opens and reads files through them, throwing
// the system's errors as FileError. LongPath lets prefixed paths through and hands the rest to
// LongForm, which makes them absolute and leaves the dots to Resolve. OpenForReading builds on
// that and gives its caller a descriptor to close, from which ReadSome takes the handle back.
// Nothing is kept between calls, so a relative path depends on the current folder at that moment.
bool IsSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

std::wstring CurrentFolder() {
    std::wstring folder(MAX_PATH, L'\0');
    for (;;) {
        // On success the length leaves out the closing null; when the buffer is too small it is
        // the size needed, null included. So a length below the buffer's size means success, and
        // otherwise the loop asks again with more room.
        const DWORD length =
            ::GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
        if (length == 0) {
            return L".";
        }
        if (length < folder.size()) {
            folder.resize(length);
            return folder;
        }
        folder.resize(length);
    }
}

// Joins `rest`'s parts under `root`, resolving "." and ".." by name; the
// first `fixed` parts (a share's server and name) are never climbed out of.
std::wstring Resolve(std::wstring root, std::wstring_view rest, size_t fixed) {
    std::vector<std::wstring_view> parts;
    size_t at = 0;
    while (at <= rest.size()) {
        size_t end = at;
        while (end < rest.size() && !IsSeparator(rest[end])) {
            ++end;
        }
        const std::wstring_view part = rest.substr(at, end - at);
        // A ".." with nothing left to drop is ignored: with `fixed` 2, server\share\..\x gives
        // server\share\x, and with 0, a\..\..\b gives b.
        if (part == L"..") {
            if (parts.size() > fixed) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != L".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    // `root` already ends in a separator, so one is added only between parts; empty parts are gone
    // by now, and doubled or trailing slashes with them.
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            root += L'\\';
        }
        root += parts[i];
    }
    return root;
}

// A share or a full drive path goes straight to Resolve; the other kinds are first made absolute
// and sent round again. With D:\work current, a/../b becomes D:\work\a/../b and then
// \\?\D:\work\b.
std::wstring LongForm(std::wstring path) {
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        return Resolve(L"\\\\?\\UNC\\", std::wstring_view(path).substr(2), 2);
    }
    if (path.size() >= 3 && path[1] == L':' && IsSeparator(path[2])) {
        return Resolve(L"\\\\?\\" + path.substr(0, 2) + L"\\", std::wstring_view(path).substr(3),
                       0);
    }
    if (path.size() >= 2 && path[1] == L':') {
        // Relative to the current folder of another drive: only the system
        // knows that folder.
        std::wstring full(MAX_PATH, L'\0');
        for (;;) {
            const DWORD length = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()),
                                                    full.data(), nullptr);
            if (length == 0) {
                return path;
            }
            if (length < full.size()) {
                full.resize(length);
                break;
            }
            full.resize(length);
        }
        return LongForm(std::move(full));
    }
    const std::wstring current = CurrentFolder();
    if (!path.empty() && IsSeparator(path[0])) {
        // Rooted on the current folder's drive or share.
        std::wstring root = current.substr(0, 2);
        // A share's root is its server and name, not two characters: with \\srv\pub\docs current,
        // \x becomes \\srv\pub\x.
        if (current.size() >= 2 && IsSeparator(current[0]) && IsSeparator(current[1])) {
            const size_t server = current.find_first_of(L"\\/", 2);
            const size_t share =
                server == std::wstring::npos ? server : current.find_first_of(L"\\/", server + 1);
            root = current.substr(0, share);
        }
        return LongForm(root + path);
    }
    // Joining "." to the path would leave it relative and the calls below would never end, so it
    // goes back as it came.
    if (current == L".") {
        return path;
    }
    return LongForm(current + L"\\" + path);
}

}  // namespace

// wchar_t is a UTF-16 code unit on Windows.
std::string Utf8(std::wstring_view text) {
    return Utf8FromUtf16(std::u16string(text.begin(), text.end()));
}

std::wstring Utf16(std::string_view text, const std::string& path) {
    const std::u16string wide = Utf16FromUtf8(text, path);
    return std::wstring(wide.begin(), wide.end());
}

std::wstring LongPath(const std::string& path) {
    std::wstring wide = Utf16(path, path);
    if (wide.size() >= 4 && IsSeparator(wide[0]) && IsSeparator(wide[1]) &&
        (wide[2] == L'?' || wide[2] == L'.') && IsSeparator(wide[3])) {
        wide[0] = wide[1] = wide[3] = L'\\';
        return wide;
    }
    // LongForm would make the current folder of an empty path; it stays empty so that callers such
    // as ListEntries can tell.
    if (wide.empty()) {
        return wide;
    }
    return LongForm(std::move(wide));
}

bool NamesDevice(std::wstring_view path) {
    if (path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) && path[2] == L'.' &&
        IsSeparator(path[3])) {
        return true;
    }
    const size_t slash = path.find_last_of(L"\\/");
    std::wstring_view name = slash == std::wstring_view::npos ? path : path.substr(slash + 1);
    // The name is cut at its first dot and then loses its trailing blanks: "nul .txt" comes down
    // to "nul" and matches, while "null.txt" leaves "null" and does not.
    name = name.substr(0, name.find(L'.'));
    while (!name.empty() && name.back() == L' ') {
        name.remove_suffix(1);
    }
    std::wstring upper(name);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](wchar_t c) {
        return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c;
    });
    for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
        if (upper == device) {
            return true;
        }
    }
    // Just one character may follow, a digit or a superscript 1, 2 or 3, so COM10 is an ordinary
    // name.
    if (upper.size() == 4 && (upper.starts_with(L"COM") || upper.starts_with(L"LPT"))) {
        const wchar_t digit = upper[3];
        return (digit >= L'0' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' ||
               digit == L'\u00B3';
    }
    return false;
}

std::string WindowsReason(uint32_t code) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) {
        return "system error " + std::to_string(code);
    }
    std::string reason = Utf8(std::wstring_view(text, length));
    ::LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '.')) {
        reason.pop_back();
    }
    return reason;
}

OpenedFile OpenForReading(const std::string& path) {
    const std::wstring wide = LongPath(path);
    HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // The error is saved before the next call can replace it. A folder cannot be opened with
        // these flags, so the attributes are asked to give a clearer reason than the system's.
        const DWORD error = ::GetLastError();
        const DWORD attributes = ::GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            throw FileError(path, "it is a folder, not a file");
        }
        throw FileError(path, WindowsReason(error));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER size{};
    const char* refusal = nullptr;
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        refusal = "it is not a regular file";
    } else if (!::GetFileInformationByHandle(file, &info) || !::GetFileSizeEx(file, &size)) {
        // The reason is read before CloseHandle, which could change the last error.
        const std::string reason = WindowsReason(::GetLastError());
        ::CloseHandle(file);
        throw FileError(path, reason);
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        refusal = "it is a folder, not a file";
    }
    if (refusal != nullptr) {
        ::CloseHandle(file);
        throw FileError(path, refusal);
    }
    // From here the descriptor owns the handle and closing it closes both; CloseHandle is right
    // only when this call fails.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(file);
        throw FileError(path, SystemReason(EMFILE));
    }
    return {fd, static_cast<int64_t>(size.QuadPart)};
}

size_t ReadSome(const std::string& path, int fd, char* data, size_t size) {
    const auto file = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    // At most 1 GiB is read in one call, so fewer bytes than asked for do not mean the end; only 0
    // does.
    const auto want = static_cast<DWORD>(std::min<size_t>(size, size_t{1} << 30));
    DWORD got = 0;
    if (!::ReadFile(file, data, want, &got, nullptr)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_HANDLE_EOF) {
            return 0;
        }
        throw FileError(path, WindowsReason(error));
    }
    return got;
}

std::string CurrentFolderName() {
    return Utf8(CurrentFolder());
}

}  // namespace tessmoor::win
