// SPDX-License-Identifier: MIT
#include "platform/FileKind.h"

#include <windows.h>

#include "platform/FileError.h"
#include "platform/win/WinFiles.h"

namespace tessmoor {

// Sorts a path by its name and attributes alone, without opening anything: one that LongPath
// refuses counts as missing, and a device name is caught before the system is asked for
// attributes.
FileKind KindOfFile(const std::string& path) {
    std::wstring wide;
    try {
        wide = win::LongPath(path);
    } catch (const FileError&) {
        return FileKind::Missing;
    }
    if (win::NamesDevice(wide)) {
        return FileKind::Other;
    }
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return FileKind::Missing;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Folder : FileKind::Regular;
}

}  // namespace tessmoor
