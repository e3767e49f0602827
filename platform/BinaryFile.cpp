// SPDX-License-Identifier: MIT
#include "platform/BinaryFile.h"

#include "platform/SourceFile.h"

namespace tessmoor {

// Reads up to the length found on opening, looping because one Read may give fewer bytes; a 0 ends
// it early and the string is cut to fit.
std::string ReadBinaryFile(const std::string& path) {
    OpenedSourceFile file = OpenSourceFile(path);
    std::string bytes(static_cast<size_t>(file.length), '\0');
    size_t used = 0;
    while (used < bytes.size()) {
        const size_t got = file.bytes->Read(bytes.data() + used, bytes.size() - used);
        if (got == 0) {
            break;
        }
        used += got;
    }
    bytes.resize(used);
    return bytes;
}

}  // namespace tessmoor
