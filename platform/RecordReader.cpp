// SPDX-License-Identifier: MIT
#include "platform/RecordReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/FileListing.h"
#include "platform/SourceFile.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessmoor {

namespace {


// Bytes held in memory, copied out as a file's would be read.
class MemorySource final : public ByteSource {
  public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    size_t Read(char* out, size_t count) override {
        const size_t step = std::min(count, bytes_.size() - next_);
        std::memcpy(out, bytes_.data() + next_, step);
        next_ += step;
        return step;
    }

  private:
    std::string_view bytes_;
    size_t next_ = 0;
};

// At most `length` bytes of a byte source, handed out as they come.
class BoundedReader final : public RecordReader {
  public:
    BoundedReader(std::string path, std::unique_ptr<ByteSource> source, int64_t length)
        : path_(std::move(path)),
          source_(std::move(source)),
          length_(length),
          unread_(static_cast<uint64_t>(length)) {}
    ~BoundedReader() override { Close(); }

    size_t ReadBytes(char* out, size_t count) override {
        if (!source_) {
            throw FileError(path_, "the file is closed");
        }
        const size_t got =
            unread_ == 0
                ? 0
                : source_->Read(out, static_cast<size_t>(std::min<uint64_t>(unread_, count)));
        if (got == 0) {
            unread_ = 0;  // the file shrank since it was opened
        }
        unread_ -= got;
        consumed_ += got;
        return got;
    }

    int64_t Length() const override { return length_; }
    int64_t Position() const override { return static_cast<int64_t>(consumed_) + 1; }

    void Close() override { source_.reset(); }

  private:
    std::string path_;
    std::unique_ptr<ByteSource> source_;
    int64_t length_;
    uint64_t unread_;        // bytes of the file not yet read
    uint64_t consumed_ = 0;  // bytes handed out
};

class RealOpener final : public SourceOpener {
  public:
    std::unique_ptr<RecordReader> OpenForInput(const std::string& path) override {
        OpenedSourceFile file = OpenSourceFile(path);
        return ReadRecordsFrom(path, std::move(file.bytes), file.length);
    }
};

}  // namespace

const char* FindLineEnd(const char* begin, const char* end) {
    // One pass for either byte: records are short, and a memchr for each
    // would read every line twice.
    const char* at = begin;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    while (end - at >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const int hits =
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr)));
        if (hits != 0) {
            return at + __builtin_ctz(static_cast<unsigned>(hits));
        }
        at += 16;
    }
#endif
    while (at < end && *at != '\n' && *at != '\r') {
        ++at;
    }
    return at;
}

size_t LastRecordEnd(const char* buffer, size_t begin, size_t end) {
    size_t at = end;
    if (at > begin && buffer[at - 1] == '\r') {
        --at;
    }
    for (; at > begin; --at) {
        if (buffer[at - 1] == '\n' || buffer[at - 1] == '\r') {
            return at;
        }
    }
    return begin;
}

std::unique_ptr<RecordReader> ReadRecordsFrom(std::string path, std::unique_ptr<ByteSource> source,
                                              int64_t length) {
    return std::make_unique<BoundedReader>(std::move(path), std::move(source), length);
}

SourceOpener& FileSystemOpener() {
    static RealOpener opener;
    return opener;
}

std::unique_ptr<RecordReader> ReadRecordsFromMemory(std::string_view bytes, std::string path) {
    return ReadRecordsFrom(std::move(path), std::make_unique<MemorySource>(bytes),
                           static_cast<int64_t>(bytes.size()));
}

FolderOpener::FolderOpener(const std::string& folder)
    : prefix_(PathInFolder(folder, "")), fd_(HoldSourceFolder(folder)) {}

FolderOpener::~FolderOpener() {
    ReleaseSourceFolder(fd_);
}

std::unique_ptr<RecordReader> FolderOpener::OpenForInput(const std::string& path) {
    if (fd_ >= 0 && path.size() > prefix_.size() && path.starts_with(prefix_) &&
        path.find('/', prefix_.size()) == std::string::npos) {
        OpenedSourceFile file = OpenSourceFileIn(fd_, path.c_str() + prefix_.size(), path);
        return ReadRecordsFrom(path, std::move(file.bytes), file.length);
    }
    return FileSystemOpener().OpenForInput(path);
}

std::unique_ptr<RecordReader> MemoryOpener::OpenForInput(const std::string& path) {
    const auto found = files.find(path);
    if (found == files.end()) {
        throw FileError(path, SystemReason(ENOENT));
    }
    return ReadRecordsFromMemory(found->second, path);
}

}  // namespace tessmoor
