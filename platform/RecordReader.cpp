// SPDX-License-Identifier: MIT
#include "platform/RecordReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/FileListing.h"
#include "platform/SourceFile.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessmoor {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr size_t kReadChunk = size_t{1} << 20;

bool StartsWithBom(const char* begin, const char* end) {
    return end - begin >= 3 && std::memcmp(begin, kBom.data(), 3) == 0;
}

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

// Reads a byte source through a buffer that grows to hold the longest line.
class BufferedRecordReader final : public RecordReader {
  public:
    BufferedRecordReader(std::string path, std::unique_ptr<ByteSource> source, int64_t length)
        : path_(std::move(path)),
          source_(std::move(source)),
          length_(length),
          unread_(static_cast<uint64_t>(length)) {}
    ~BufferedRecordReader() override { Close(); }

    bool AtEnd() override {
        if (begin_ < end_) {
            return false;
        }
        if (unread_ > 0 && source_) {
            Fill();
        }
        return begin_ == end_;
    }

    bool ReadsBytes() const override { return true; }
    size_t ReadBytes(char* out, size_t count) override {
        if (!source_) {
            throw FileError(path_, "the file is closed");
        }
        const size_t got =
            unread_ == 0
                ? 0
                : source_->Read(out, static_cast<size_t>(std::min<uint64_t>(unread_, count)));
        if (got == 0) {
            unread_ = 0;
        }
        unread_ -= got;
        consumed_ += got;
        return got;
    }

    std::string_view ReadRecord() override {
        if (consumed_ == 0 && !bomChecked_) {
            bomChecked_ = true;
            while (end_ - begin_ < 3 && unread_ > 0) {
                Fill();
            }
            if (StartsWithBom(buffer_.get() + begin_, buffer_.get() + end_)) {
                begin_ += 3;
                consumed_ += 3;
            }
        }
        // Offsets below are relative to begin_, which Fill() preserves.
        size_t searched = 0;  // bytes known to hold no line end
        for (;;) {
            const char* base = buffer_.get() + begin_;
            const char* end = buffer_.get() + end_;
            const char* stop = FindLineEnd(base + searched, end);
            const auto lineLength = static_cast<size_t>(stop - base);
            if (stop == end) {
                if (unread_ > 0) {
                    searched = lineLength;
                    Fill();
                    continue;
                }
                return Take(lineLength, lineLength);  // a last line without a line end
            }
            if (*stop == '\r' && stop + 1 == end && unread_ > 0) {
                searched = lineLength;  // it may be the first half of CR LF
                Fill();
                continue;
            }
            size_t next = lineLength + 1;
            if (*stop == '\r' && stop + 1 < end && stop[1] == '\n') {
                ++next;
            }
            return Take(lineLength, next);
        }
    }

    int64_t Length() const override { return length_; }
    int64_t Position() const override { return static_cast<int64_t>(consumed_) + 1; }

    void Close() override { source_.reset(); }

  private:
    std::string_view Take(size_t lineLength, size_t next) {
        std::string_view record(buffer_.get() + begin_, lineLength);
        begin_ += next;
        consumed_ += next;
        return record;
    }

    // Moves the unread bytes to the front, grows the buffer when they fill it,
    // and reads more. Finding no more bytes (the file may have shrunk since it
    // was opened) ends the data early.
    void Fill() {
        if (!source_) {
            throw FileError(path_, "the file is closed");
        }
        if (!buffer_) {
            capacity_ =
                static_cast<size_t>(std::min<uint64_t>(kReadChunk, std::max<uint64_t>(unread_, 1)));
            buffer_ = std::make_unique<char[]>(capacity_);
        }
        const size_t keep = end_ - begin_;
        if (begin_ > 0) {
            std::memmove(buffer_.get(), buffer_.get() + begin_, keep);
        }
        begin_ = 0;
        end_ = keep;
        if (end_ == capacity_) {
            const size_t grown = capacity_ * 2;
            auto bigger = std::make_unique<char[]>(grown);
            std::memcpy(bigger.get(), buffer_.get(), end_);
            buffer_ = std::move(bigger);
            capacity_ = grown;
        }
        const size_t want = static_cast<size_t>(std::min<uint64_t>(unread_, capacity_ - end_));
        const size_t got = source_->Read(buffer_.get() + end_, want);
        if (got == 0) {
            unread_ = 0;
            return;
        }
        end_ += got;
        unread_ -= got;
    }

    std::string path_;
    std::unique_ptr<ByteSource> source_;
    int64_t length_;
    uint64_t unread_;        // bytes of the file not yet read into the buffer
    uint64_t consumed_ = 0;  // bytes handed out as records, line ends included
    std::unique_ptr<char[]> buffer_;
    size_t capacity_ = 0;
    size_t begin_ = 0;  // first unread byte in the buffer
    size_t end_ = 0;    // one past the last valid byte
    bool bomChecked_ = false;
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

size_t RecordReader::ReadBytes(char* /*out*/, size_t /*count*/) {
    throw std::logic_error("this reader hands out records only");
}

std::unique_ptr<RecordReader> ReadRecordsFrom(std::string path, std::unique_ptr<ByteSource> source,
                                              int64_t length) {
    return std::make_unique<BufferedRecordReader>(std::move(path), std::move(source), length);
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
