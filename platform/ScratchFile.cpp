// SPDX-License-Identifier: MIT
// The scratch file's buffering, the same on every system.
#include "platform/ScratchFile.h"

namespace tessmoor {

namespace {

constexpr size_t kBufferBytes = size_t{1} << 20;

}  // namespace

void ScratchFile::Write(std::string_view bytes) {
    size_ += bytes.size();
    // With 1,000,000 bytes buffered, 100,000 more would pass 1,048,576, so the older bytes go out
    // first to keep write order.
    if (buffer_.size() + bytes.size() > kBufferBytes) {
        Flush();
        if (bytes.size() >= kBufferBytes) {
            WriteAll(bytes.data(), bytes.size());
            return;
        }
    }
    buffer_.append(bytes);
}

void ScratchFile::Flush() {
    WriteAll(buffer_.data(), buffer_.size());
    buffer_.clear();
}

size_t ScratchFile::Read(char* out, size_t count) {
    // Only the first read flushes the buffered tail, so every write must come before it.
    if (!reading_) {
        Flush();
        reading_ = true;
    }
    const size_t got = ReadRaw(out, count);
    // Advances by what came, not by `count`, so a short read skips nothing.
    readAt_ += got;
    return got;
}

}  // namespace tessmoor
