// SPDX-License-Identifier: MIT
#include "platform/SaveFolder.h"

#include <windows.h>

#include "platform/win/WinFiles.h"

namespace tessmoor {

SaveFolder::SaveFolder(std::string path) : path_(std::move(path)) {
    const std::wstring wide = win::LongPath(path_);
    if (::CreateDirectoryW(wide.c_str(), nullptr)) {
        made_ = true;
        return;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS) {
        const DWORD attributes = ::GetFileAttributesW(wide.c_str());
        // Never through a link or junction: the files' names come from the
        // input, and a link planted there would let them land anywhere.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            throw FileError(path_, "it is a link, not a folder of its own");
        }
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            return;
        }
        throw FileError(path_, "it is a file, not a folder");
    }
    throw FileError(path_, win::WindowsReason(error));
}

SaveFolder::~SaveFolder() {
    if (made_ && !kept_) {
        try {
            ::RemoveDirectoryW(win::LongPath(path_).c_str());
        } catch (const FileError&) {
        }
    }
}

}  // namespace tessmoor
