// SPDX-License-Identifier: MIT
// The Windows side of the file layer: what its parts in platform/win/ share.
//
// Paths and names are UTF-8 in the rest of the program and UTF-16 in the
// system. A name that the system hands out may hold a lone surrogate, which no
// UTF-8 text can hold: such a code unit is carried as its three-byte form
// (generalised UTF-8), so that every listed name opens exactly as listed.
// Every path is given to the system in its long form (\\?\C:\...), so that no
// name is changed on the way: trailing dots and blanks are kept, "CON.obj" is
// a file and not a device, and paths longer than 260 characters work.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessmoor::win {

// UTF-16 from the system to UTF-8 (lone surrogates as their three-byte form).
std::string Utf8(std::wstring_view text);
// UTF-8 to UTF-16, the inverse of Utf8(). Throws FileError naming `path` when
// the text is not UTF-8.
std::wstring Utf16(std::string_view text, const std::string& path);

// The long form of `path` for the system's wide calls: made absolute against
// the current folder, "/" read as "\", "." and ".." resolved by name. Device
// paths (\\.\...) and long forms pass unchanged. Throws FileError.
std::wstring LongPath(const std::string& path);

// True when the last part of `path` names one of the system's devices (NUL,
// CON, PRN, AUX, COM1, LPT1, ..., with or without an extension) or the path is
// in the device namespace (\\.\...).
bool NamesDevice(std::wstring_view path);

// The system's message for error `code`, in UTF-8, without its final period.
std::string WindowsReason(uint32_t code);

// Opens a regular file for reading: a C runtime descriptor and the file's
// length in bytes. Throws FileError.
struct OpenedFile {
    int fd;
    int64_t length;
};
OpenedFile OpenForReading(const std::string& path);

// Reads up to `size` bytes from a descriptor of OpenForReading(); 0 at the
// end of the file. Throws FileError naming `path`.
size_t ReadSome(const std::string& path, int fd, char* data, size_t size);

// The current folder, in UTF-8 (lone surrogates as their three-byte form).
std::string CurrentFolderName();

}  // namespace tessmoor::win
