// SPDX-License-Identifier: MIT
// The output's buffering, shared by every platform; opening, the raw writes
// and the atomic completion are in posix/ and win/.
#include "platform/OutputFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/OutputBuffer.h"

namespace tessmoor {

// Descriptor 1: standard output, written as it is.
OutputFile::OutputFile(ToStandardOutput)
    : path_("standard output"),
      standardOutput_(true),
      fd_(1),
      buffer_(std::make_unique<char[]>(kOutputBuffer)) {}

OutputFile::~OutputFile() {
    Discard();
}

// For standard output only the descriptor is forgotten, so a later WriteAll() finds fd_ below 0
// and throws instead of writing on after a failure.
void OutputFile::Discard() noexcept {
    if (standardOutput_) {
        fd_ = -1;  // not this object's to close
        return;
    }
    DiscardFile();
}

void OutputFile::WriteAll(const char* data, size_t size) {
    if (fd_ < 0) {
        throw FileError(path_, "the file is not open for output");
    }
    // WriteRaw() may take only part of the bytes. written_ grows with each part, so it counts what
    // was really written even when a later part throws.
    while (size > 0) {
        const size_t done = WriteRaw(data, size);
        // Without this, a write that takes nothing and reports no error would repeat for ever; it
        // is reported as a full disk.
        if (done == 0) {
            throw FileError(path_, SystemReason(ENOSPC));
        }
        data += done;
        size -= done;
        written_ += done;
    }
    StartWriteBack();
}

void OutputFile::Flush() {
    const size_t pending = buffered_;
    // Cleared before the write: WriteAll() adds the same bytes to written_, and Position() is the
    // sum of both.
    buffered_ = 0;
    try {
        WriteAll(buffer_.get(), pending);
    } catch (...) {
        Discard();
        throw;
    }
}

// Bytes of at least this much go from the caller's memory straight to the
// file, not through the buffer: a copy of them would cost as much as the
// write itself.
constexpr size_t kWriteThrough = size_t{64} << 10;

void OutputFile::Write(std::string_view bytes) {
    if (!buffer_) {
        throw FileError(path_, "the file is complete");
    }
    // buffered_ never exceeds kOutputBuffer, so the subtraction cannot wrap. With 1048000 bytes
    // held, 576 more still fit; 577 cause a flush first.
    if (bytes.size() < kWriteThrough && bytes.size() <= kOutputBuffer - buffered_) {
        std::memcpy(buffer_.get() + buffered_, bytes.data(), bytes.size());
        buffered_ += bytes.size();
        return;
    }
    // Earlier bytes must reach the file before these, whether these are then buffered or written
    // directly.
    Flush();
    if (bytes.size() < kWriteThrough) {
        std::memcpy(buffer_.get(), bytes.data(), bytes.size());
        buffered_ = bytes.size();
        return;
    }
    // Flush() discards on its own failures, WriteAll() does not, so the direct write does it here.
    try {
        WriteAll(bytes.data(), bytes.size());
    } catch (...) {
        Discard();
        throw;
    }
}

void OutputFile::FlushForPlacing() {
    if (standardOutput_) {
        throw FileError(path_, "standard output cannot be written out of order");
    }
    if (!buffer_) {
        throw FileError(path_, "the file is complete");
    }
    // With the buffer empty, written_ is the file's whole length, which WriteAt() and ReadAt()
    // compare offsets with.
    Flush();
    if (fd_ < 0) {
        throw FileError(path_, "the file is not open for output");
    }
}

void OutputFile::WriteAt(uint64_t offset, std::string_view bytes) {
    FlushForPlacing();
    try {
        const uint64_t end = offset + bytes.size();
        while (!bytes.empty()) {
            const size_t done = WriteRawAt(offset, bytes.data(), bytes.size());
            if (done == 0) {
                throw FileError(path_, SystemReason(ENOSPC));
            }
            bytes.remove_prefix(done);
            offset += done;
        }
        // With 100 bytes written, 20 bytes at 90 end at 110: the length becomes 110 and sequential
        // writes must move there. 20 bytes at 10 change neither.
        if (end > written_) {
            written_ = end;
            SeekToEnd();
        }
    } catch (...) {
        Discard();
        throw;
    }
    StartWriteBack();
}

size_t OutputFile::ReadAt(uint64_t offset, char* out, size_t count) {
    FlushForPlacing();
    size_t got = 0;
    try {
        while (got < count && offset + got < written_) {
            const size_t step = ReadRawAt(offset + got, out + got, count - got);
            if (step == 0) {
                break;
            }
            got += step;
        }
    } catch (...) {
        Discard();
        throw;
    }
    return got;
}

void OutputFile::Close() {
    Complete();
    Rename();
    SyncRenamed();
}

void OutputFile::Rename() {
    if (standardOutput_) {
        return;
    }
    if (!completed_) {
        throw FileError(path_, "the file is not complete");
    }
    // Cleared before the attempt, so a second Rename() throws even if this one fails.
    completed_ = false;
    RenameCompleted();
}

void OutputFile::SyncRenamed() {
    if (!standardOutput_) {
        SyncFolder(folder_);
    }
}

void OutputFile::WriteBlanks(uint64_t count) {
    // Long runs are written from one block of blanks again and again.
    static const std::string blanks(kOutputBuffer, ' ');
    while (count > 0) {
        // Compared in 64 bits, so that a large count is not cut before the minimum is taken.
        // 2500000 blanks go as 1048576, 1048576 and 402848.
        const auto step = static_cast<size_t>(std::min<uint64_t>(count, blanks.size()));
        Write(std::string_view(blanks.data(), step));
        count -= step;
    }
}

void OutputFile::Print(std::string_view text) {
    Write(text);
    Write("\r\n");
}

}  // namespace tessmoor
