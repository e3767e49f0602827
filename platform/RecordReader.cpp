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
    BoundedReader(std::string path, std::unique_ptr<ByteSource> source, int64_t length, ReadAs as)
        : path_(std::move(path)),
          source_(std::move(source)),
          length_(length),
          text_(as == ReadAs::Text),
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
        if (got == 0 && unread_ > 0) {
            // The file shrank since it was opened: what was read of it may
            // be cut off anywhere, so it is not taken for the whole model.
            unread_ = 0;
            throw FileError(path_, std::string(kChangedWhileRead));
        }
        unread_ -= got;
        consumed_ += got;
        if (text_) {
            CheckText(out, got);
        }
        return got;
    }

    int64_t Length() const override { return length_; }
    int64_t Position() const override { return static_cast<int64_t>(consumed_) + 1; }

    void Close() override { source_.reset(); }

  private:
    // Text of one byte a character holds no NUL byte; only UTF-16 and UTF-32,
    // whose mark says so, do. The mark is told by the first four bytes, which
    // may come in more than one read. Every byte is looked at, as it is read
    // and still in the cache: a binary file or a sparse one may hold text
    // up to any point.
    void CheckText(const char* bytes, size_t size) {
        if (!decided_) {
            const size_t take = std::min(size, sizeof start_ - started_);
            std::memcpy(start_ + started_, bytes, take);
            started_ += take;
            if (started_ < sizeof start_ && unread_ > 0) {
                return;
            }
            decided_ = true;
            const TextMark mark = MarkOf(std::string_view(start_, started_));
            wide_ = mark != TextMark::None && mark != TextMark::Utf8;
            if (!wide_ && std::memchr(start_, 0, started_) != nullptr) {
                NotAText();
            }
            bytes += take;
            size -= take;
        }
        if (!wide_ && size > 0 && std::memchr(bytes, 0, size) != nullptr) {
            NotAText();
        }
    }
    [[noreturn]] void NotAText() const {
        throw NotText(path_,
                      "not UTF-8 text: it holds NUL bytes, as UTF-16 or UTF-32 text without its "
                      "byte-order mark does; save it as UTF-8");
    }

    std::string path_;
    std::unique_ptr<ByteSource> source_;
    int64_t length_;
    bool text_;
    char start_[4] = {};
    size_t started_ = 0;
    bool decided_ = false;
    bool wide_ = false;      // UTF-16 or UTF-32 by its mark
    uint64_t unread_;        // bytes of the file not yet read
    uint64_t consumed_ = 0;  // bytes handed out
};

class RealOpener final : public SourceOpener {
  public:
    std::unique_ptr<RecordReader> OpenForInput(const std::string& path) override {
        return Open(path, ReadAs::Text);
    }
    std::unique_ptr<RecordReader> OpenForBytes(const std::string& path) override {
        return Open(path, ReadAs::Bytes);
    }

  private:
    static std::unique_ptr<RecordReader> Open(const std::string& path, ReadAs as) {
        OpenedSourceFile file = OpenSourceFile(path);
        return ReadRecordsFrom(path, std::move(file.bytes), file.length, as);
    }
};

}  // namespace

TextMark MarkOf(std::string_view bytes) {
    // UTF-32 first: its little-endian mark begins with UTF-16's.
    if (bytes.substr(0, 4) == std::string_view("\xFF\xFE\0\0", 4)) {
        return TextMark::Utf32Little;
    }
    if (bytes.substr(0, 4) == std::string_view("\0\0\xFE\xFF", 4)) {
        return TextMark::Utf32Big;
    }
    if (bytes.substr(0, 2) == "\xFF\xFE") {
        return TextMark::Utf16Little;
    }
    if (bytes.substr(0, 2) == "\xFE\xFF") {
        return TextMark::Utf16Big;
    }
    return bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark ? TextMark::Utf8
                                                                    : TextMark::None;
}

size_t MarkLength(TextMark mark) {
    switch (mark) {
        case TextMark::None:
            return 0;
        case TextMark::Utf8:
            return kByteOrderMark.size();
        case TextMark::Utf16Little:
        case TextMark::Utf16Big:
            return 2;
        case TextMark::Utf32Little:
        case TextMark::Utf32Big:
            return 4;
    }
    return 0;
}

std::string_view EncodingName(TextMark mark) {
    switch (mark) {
        case TextMark::None:
            return {};
        case TextMark::Utf8:
            return "UTF-8";
        case TextMark::Utf16Little:
        case TextMark::Utf16Big:
            return "UTF-16";
        case TextMark::Utf32Little:
        case TextMark::Utf32Big:
            return "UTF-32";
    }
    return {};
}

#if defined(__SSE2__)
namespace {

// One bit for each of the 16 bytes at `at` that is LF or CR.
unsigned LineEndBits(const char* at) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
        _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')))));
}

}  // namespace
#endif

const char* FindLineEnd(const char* begin, const char* end) {
    // One pass for either byte: records are short, and a memchr for each
    // would read every line twice.
    const char* at = begin;
#if defined(__SSE2__)
    for (; end - at >= 16; at += 16) {
        if (const unsigned hits = LineEndBits(at)) {
            return at + __builtin_ctz(hits);
        }
    }
#endif
    while (at < end && *at != '\n' && *at != '\r') {
        ++at;
    }
    return at;
}

const char* FindLastLineEnd(const char* begin, const char* end) {
    // The cutter looks for a chunk's last record end: for a record longer
    // than the chunk, this passes over all of it.
    const char* at = end;
#if defined(__SSE2__)
    for (; at - begin >= 16; at -= 16) {
        if (const unsigned hits = LineEndBits(at - 16)) {
            return at - 16 + (31 - __builtin_clz(hits));
        }
    }
#endif
    while (at > begin) {
        --at;
        if (*at == '\n' || *at == '\r') {
            return at;
        }
    }
    return nullptr;
}

std::unique_ptr<RecordReader> ReadRecordsFrom(std::string path, std::unique_ptr<ByteSource> source,
                                              int64_t length, ReadAs as) {
    return std::make_unique<BoundedReader>(std::move(path), std::move(source), length, as);
}

std::string ReadToEnd(RecordReader& reader) {
    std::string bytes(static_cast<size_t>(reader.Length() - (reader.Position() - 1)), '\0');
    size_t used = 0;
    while (used < bytes.size()) {
        const size_t got = reader.ReadBytes(bytes.data() + used, bytes.size() - used);
        if (got == 0) {
            break;
        }
        used += got;
    }
    bytes.resize(used);
    reader.Close();
    return bytes;
}

SourceOpener& FileSystemOpener() {
    static RealOpener opener;
    return opener;
}

std::unique_ptr<ByteSource> BytesInMemory(std::string_view bytes) {
    return std::make_unique<MemorySource>(bytes);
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
    return Open(path, ReadAs::Text);
}

std::unique_ptr<RecordReader> FolderOpener::OpenForBytes(const std::string& path) {
    return Open(path, ReadAs::Bytes);
}

std::unique_ptr<RecordReader> FolderOpener::Open(const std::string& path, ReadAs as) {
    if (fd_ >= 0 && path.size() > prefix_.size() && path.starts_with(prefix_) &&
        path.find('/', prefix_.size()) == std::string::npos) {
        OpenedSourceFile file = OpenSourceFileIn(fd_, path.c_str() + prefix_.size(), path);
        return ReadRecordsFrom(path, std::move(file.bytes), file.length, as);
    }
    return as == ReadAs::Text ? FileSystemOpener().OpenForInput(path)
                              : FileSystemOpener().OpenForBytes(path);
}

std::unique_ptr<RecordReader> MemoryOpener::OpenForInput(const std::string& path) {
    return Open(path, ReadAs::Text);
}

std::unique_ptr<RecordReader> MemoryOpener::OpenForBytes(const std::string& path) {
    return Open(path, ReadAs::Bytes);
}

std::unique_ptr<RecordReader> MemoryOpener::Open(const std::string& path, ReadAs as) {
    const auto found = files.find(path);
    if (found == files.end()) {
        throw FileError(path, SystemReason(ENOENT));
    }
    return ReadRecordsFrom(path, BytesInMemory(found->second),
                           static_cast<int64_t>(found->second.size()), as);
}

}  // namespace tessmoor
