// SPDX-License-Identifier: MIT
#include "platform/RecordReader.h"

#ifdef _WIN32
#include <io.h>

#include "platform/win/WinFiles.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FolderDescriptor.h"
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/FileListing.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessmoor {

namespace {

// The bytes of an open file descriptor, which it closes.
class FdSource final : public ByteSource {
  public:
    FdSource(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    ~FdSource() override { ::close(fd_); }
    FdSource(const FdSource&) = delete;
    FdSource& operator=(const FdSource&) = delete;

    size_t Read(char* out, size_t count) override {
#ifdef _WIN32
        return win::ReadSome(path_, fd_, out, count);
#else
        for (;;) {
            const ssize_t got = ::read(fd_, out, count);
            if (got >= 0) {
                return static_cast<size_t>(got);
            }
            if (errno != EINTR) {
                throw FileError(path_, SystemReason(errno));
            }
        }
#endif
    }

  private:
    std::string path_;
    int fd_;
};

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

#ifndef _WIN32
// Opens `name`, relative to the folder `at` (or the current folder), as a
// source model; `path` names it in failures. O_NONBLOCK keeps a FIFO named
// like a model from hanging the open; it is refused below as not a regular
// file.
std::unique_ptr<RecordReader> OpenSourceAt(int at, const char* name, const std::string& path) {
    int fd;
    do {
        fd = ::openat(at, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        throw FileError(path, SystemReason(errno));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        throw FileError(path, SystemReason(error));
    }
    if (S_ISDIR(info.st_mode)) {
        ::close(fd);
        throw FileError(path, "it is a folder, not a file");
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        throw FileError(path, "it is not a regular file");
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return ReadRecordsFrom(path, std::make_unique<FdSource>(path, fd),
                           static_cast<int64_t>(info.st_size));
}
#endif

class RealOpener final : public SourceOpener {
  public:
    std::unique_ptr<RecordReader> OpenForInput(const std::string& path) override {
#ifdef _WIN32
        const win::OpenedFile file = win::OpenForReading(path);
        return ReadRecordsFrom(path, std::make_unique<FdSource>(path, file.fd), file.length);
#else
        return OpenSourceAt(AT_FDCWD, path.c_str(), path);
#endif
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

FolderOpener::FolderOpener(const std::string& folder) : prefix_(PathInFolder(folder, "")) {
#ifndef _WIN32
    fd_ = OpenFolderDescriptor(folder);
#endif
}

FolderOpener::~FolderOpener() {
#ifndef _WIN32
    if (fd_ >= 0) {
        ::close(fd_);
    }
#endif
}

std::unique_ptr<RecordReader> FolderOpener::OpenForInput(const std::string& path) {
#ifndef _WIN32
    if (fd_ >= 0 && path.size() > prefix_.size() && path.starts_with(prefix_) &&
        path.find('/', prefix_.size()) == std::string::npos) {
        return OpenSourceAt(fd_, path.c_str() + prefix_.size(), path);
    }
#endif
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
