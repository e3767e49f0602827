// SPDX-License-Identifier: MIT
// A scratch file: bytes set aside on disk while an output is put together,
// read back once, and gone when it is destroyed. Plain C++ (no Qt).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/FileError.h"

namespace tessmoor {

// A file with no name where the system allows it (else a hidden name removed
// at once, or on Windows when the handle is closed), in the folder of
// `besidePath` so that it is on the file system the output is, or in the
// system's temporary folder when `besidePath` is empty. Written from the
// start, then read back from the start; never synced, as it never outlives
// the process. Methods throw FileError naming `besidePath` with the reason;
// in the temporary folder, naming no file (the output is standard output)
// with the folder in the reason.
class ScratchFile {
  public:
    explicit ScratchFile(const std::string& besidePath);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    void Write(std::string_view bytes);
    // Bytes written so far.
    uint64_t Size() const { return size_; }
    // Reads up to `count` bytes from where the last read stopped (the first
    // read starts at the beginning); 0 at the end.
    size_t Read(char* out, size_t count);

  private:
    void Flush();
    // The system's side: all of `size` bytes written at the end, and up to
    // `count` read at readAt_.
    void WriteAll(const char* data, size_t size);
    size_t ReadRaw(char* out, size_t count);

    std::string name_;    // what failures name
    std::string within_;  // what their reasons start with: the temporary folder, if in it
    intptr_t handle_ = -1;
    std::string buffer_;
    uint64_t size_ = 0;
    uint64_t readAt_ = 0;
    bool reading_ = false;
};

}  // namespace tessmoor
