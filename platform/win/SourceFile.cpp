// SPDX-License-Identifier: MIT
#include "platform/SourceFile.h"

#include <io.h>

#include "platform/win/WinFiles.h"

namespace tessmoor {

DescriptorSource::~DescriptorSource() {
    ::close(fd_);
}

size_t DescriptorSource::Read(char* out, size_t count) {
    return win::ReadSome(path_, fd_, out, count);
}

OpenedSourceFile OpenSourceFile(const std::string& path) {
    const win::OpenedFile file = win::OpenForReading(path);
    return {std::make_unique<DescriptorSource>(path, file.fd), file.length};
}

// Long paths open through their long form: no folder is held.
int HoldSourceFolder(const std::string& /*folder*/) {
    return -1;
}

void ReleaseSourceFolder(int /*folder*/) {}

OpenedSourceFile OpenSourceFileIn(int /*folder*/, const char* /*name*/, const std::string& path) {
    return OpenSourceFile(path);
}

}  // namespace tessmoor
