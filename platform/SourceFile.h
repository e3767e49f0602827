// SPDX-License-Identifier: MIT
// A source model's file opened for reading: the part of the reader that asks
// the system, in platform/posix/ and platform/win/. Plain C++ (no Qt).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/RecordReader.h"

namespace tessmoor {

// The bytes of a file's descriptor (on Windows the C runtime's), which it
// closes. Read() throws FileError naming `path`.
class DescriptorSource final : public ByteSource {
  public:
    DescriptorSource(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    ~DescriptorSource() override;
    DescriptorSource(const DescriptorSource&) = delete;
    DescriptorSource& operator=(const DescriptorSource&) = delete;
    size_t Read(char* out, size_t count) override;

  private:
    std::string path_;
    int fd_;
};

// The bytes of a file opened for reading, and its length when it was opened.
struct OpenedSourceFile {
    std::unique_ptr<ByteSource> bytes;
    int64_t length = 0;
};

// Opens `path` as a regular file. Throws FileError (the path and the reason)
// when it cannot be opened or is no regular file, a folder saying so.
OpenedSourceFile OpenSourceFile(const std::string& path);

// A folder held open so that its files open by their names in it, however
// long its path: a handle, or -1 when the system gives none (on Windows,
// which reaches long paths through their long form, always).
int HoldSourceFolder(const std::string& folder);
// Lets go of a handle of HoldSourceFolder(); -1 is ignored.
void ReleaseSourceFolder(int folder);
// Opens the file `name` of the folder `folder` (a handle of
// HoldSourceFolder(), not -1) as OpenSourceFile() opens a path; failures name
// `path`.
OpenedSourceFile OpenSourceFileIn(int folder, const char* name, const std::string& path);

}  // namespace tessmoor
