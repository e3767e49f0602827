#include "SequentialFile.h"

#ifdef _WIN32
#include <io.h>

#include "platform/win/WinFiles.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/RemoveOnSignal.h"
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <thread>

#include "platform/OutputBuffer.h"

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
#ifdef _WIN32
        const win::OpenedFile file = win::OpenForReading(path);
        return ReadRecordsFrom(path, std::make_unique<FdSource>(path, file.fd), file.length);
#else
        // O_NONBLOCK keeps a FIFO named like a model from hanging the open; it
        // is refused below as not a regular file.
        int fd;
        do {
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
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
#endif
    }
};

}  // namespace

FileError::FileError(std::string path, std::string reason)
    : std::runtime_error(path + ": " + reason),
      path_(std::move(path)),
      reason_(std::move(reason)) {}

std::string SystemReason(int error) {
    std::string text = std::generic_category().message(error);
    return text;
}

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

MemoryRecordReader::MemoryRecordReader(std::string_view bytes) : bytes_(bytes) {}

bool MemoryRecordReader::AtEnd() {
    return next_ >= bytes_.size();
}

std::string_view MemoryRecordReader::ReadRecord() {
    const char* base = bytes_.data();
    const char* end = base + bytes_.size();
    size_t begin = next_;
    if (begin == 0 && StartsWithBom(base, end)) {
        begin = 3;
    }
    const char* stop = FindLineEnd(base + begin, end);
    const auto lineEnd = static_cast<size_t>(stop - base);
    size_t next = lineEnd;
    if (stop != end) {
        ++next;
        if (*stop == '\r' && next < bytes_.size() && base[next] == '\n') {
            ++next;
        }
    }
    next_ = next;
    return bytes_.substr(begin, lineEnd - begin);
}

size_t MemoryRecordReader::ReadBytes(char* out, size_t count) {
    const size_t step = std::min(count, bytes_.size() - next_);
    std::memcpy(out, bytes_.data() + next_, step);
    next_ += step;
    return step;
}

std::unique_ptr<RecordReader> MemoryOpener::OpenForInput(const std::string& path) {
    const auto found = files.find(path);
    if (found == files.end()) {
        throw FileError(path, SystemReason(ENOENT));
    }
    return std::make_unique<MemoryRecordReader>(found->second);
}

// ---------------------------------------------------------------------------

#ifndef _WIN32  // the Windows save is in win/WinOutputFile.cpp
namespace {

constexpr int kMaxLinks = 40;  // as the kernel follows at most
constexpr std::string_view kTemporaryPrefix = "/.tessmoor-";

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The name that a write to `path` reaches: its symbolic links followed, a
// link to a missing file giving that file's name.
std::string FollowLinks(const std::string& path) {
    std::string at = path;
    for (int links = 0; links <= kMaxLinks; ++links) {
        struct stat info {};
        if (::lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return at;
        }
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(at, error).string();
        if (error) {
            throw FileError(path, SystemReason(error.value()));
        }
        at = (!target.empty() && target[0] == '/') ? target : FolderOf(at) + "/" + target;
    }
    throw FileError(path, SystemReason(ELOOP));
}

bool InGroup(gid_t group) {
    if (::getegid() == group) {
        return true;
    }
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) {
        return false;
    }
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = ::getgroups(count, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, group) != groups.end();
}

// Whether the user may write the file by its permissions. Root may write any
// file, but a file that nobody may write was protected on purpose.
bool Writable(const struct stat& info) {
    const uid_t user = ::geteuid();
    if (user == 0) {
        return (info.st_mode & 0222) != 0;
    }
    if (info.st_uid == user) {
        return (info.st_mode & S_IWUSR) != 0;
    }
    if (InGroup(info.st_gid)) {
        return (info.st_mode & S_IWGRP) != 0;
    }
    return (info.st_mode & S_IWOTH) != 0;
}

// What stands at `target` now: nothing (false), or a regular file that may be
// replaced (true, with `info` filled). Anything else is refused.
bool ReplaceableFile(const std::string& path, const std::string& target, struct stat& info) {
    if (::lstat(target.c_str(), &info) != 0) {
        if (errno == ENOENT) {
            return false;  // a missing folder fails where the temporary is made
        }
        throw FileError(path, SystemReason(errno));
    }
    if (S_ISREG(info.st_mode)) {
        if (!Writable(info)) {
            throw FileError(path, "the existing file is not writable");
        }
        return true;
    }
    if (S_ISDIR(info.st_mode)) {
        throw FileError(path, SystemReason(EISDIR));
    }
    if (S_ISFIFO(info.st_mode)) {
        throw FileError(path, "it is a named pipe, not a regular file");
    }
    if (S_ISSOCK(info.st_mode)) {
        throw FileError(path, "it is a socket, not a regular file");
    }
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) {
        throw FileError(path, "it is a device, not a regular file");
    }
    throw FileError(path, "it is not a regular file");
}

std::string RandomName(const std::string& folder) {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::string name = folder + std::string(kTemporaryPrefix);
    for (int i = 0; i < 10; ++i) {
        name += kLetters[random() % (sizeof kLetters - 1)];
    }
    return name;
}

}  // namespace

// Starts write-back of what is written, so that the disk works while the rest
// is produced and Close() has little left to wait for. sync_file_range can
// block for long while the disk's queue is full, so it runs here, on a thread
// of its own, and the writer only posts how far it got.
class OutputFile::WriteBack {
  public:
    explicit WriteBack(int fd) : fd_(fd), thread_([this] { Run(); }) {}
    ~WriteBack() {
        posted_.store(kStop, std::memory_order_release);
        posted_.notify_one();
        thread_.join();
    }
    WriteBack(const WriteBack&) = delete;
    WriteBack& operator=(const WriteBack&) = delete;

    void Post(uint64_t written) {
        posted_.store(written, std::memory_order_release);
        posted_.notify_one();
    }

  private:
    static constexpr uint64_t kStop = UINT64_MAX;

    void Run() {
        uint64_t started = 0;
        for (;;) {
            const uint64_t upTo = posted_.load(std::memory_order_acquire);
            if (upTo == kStop) {
                return;
            }
            if (upTo == started) {
                posted_.wait(upTo, std::memory_order_acquire);
                continue;
            }
#if defined(__linux__)
            ::sync_file_range(fd_, static_cast<off_t>(started), static_cast<off_t>(upTo - started),
                              SYNC_FILE_RANGE_WRITE);
#endif
            started = upTo;
        }
    }

    int fd_;
    std::atomic<uint64_t> posted_{0};
    std::thread thread_;
};

OutputFile::OutputFile(std::string path, Temporary temporary) : path_(std::move(path)) {
    target_ = FollowLinks(path_);
    folder_ = FolderOf(target_);
    struct stat existing {};
    ReplaceableFile(path_, target_, existing);
#if defined(__linux__) && defined(O_TMPFILE)
    // Naming it later goes through /proc, which must be there.
    if (temporary == Temporary::Unnamed && ::access("/proc/self/fd", X_OK) == 0) {
        fd_ = ::open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        unnamed_ = fd_ >= 0;
    }
#else
    (void)temporary;
#endif
    if (fd_ < 0) {
        // A short name of its own: one built from the target's name could
        // pass the file system's limit on name length.
        std::string name = folder_ + std::string(kTemporaryPrefix) + "XXXXXX";
        const SignalsHeld held;
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd_ < 0) {
            throw FileError(path_, SystemReason(errno));
        }
        tempPath_ = std::move(name);
        tempTicket_ = RemoveOnSignal(tempPath_);
    }
    buffer_ = std::make_unique<char[]>(kOutputBuffer);
}

OutputFile::~OutputFile() {
    Discard();
}

void OutputFile::Discard() noexcept {
    writeBack_.reset();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!tempPath_.empty()) {
        ::unlink(tempPath_.c_str());
        KeepOnSignal(tempTicket_);
        tempTicket_ = -1;
        tempPath_.clear();
    }
}

size_t OutputFile::WriteRaw(const char* data, size_t size) {
    for (;;) {
        const ssize_t done = ::write(fd_, data, size);
        if (done >= 0) {
            return static_cast<size_t>(done);
        }
        if (errno != EINTR) {
            throw FileError(path_, SystemReason(errno));
        }
    }
}

void OutputFile::StartWriteBack() {
    constexpr uint64_t kWritebackChunk = uint64_t{16} << 20;
    constexpr uint64_t kNoThread = UINT64_MAX;
    if (postedBack_ == kNoThread || written_ - postedBack_ < kWritebackChunk) {
        return;
    }
    if (!writeBack_) {
        try {
            writeBack_ = std::make_unique<WriteBack>(fd_);
        } catch (const std::system_error&) {
            postedBack_ = kNoThread;  // the final sync does it all
            return;
        }
    }
    writeBack_->Post(written_);
    postedBack_ = written_;
}
#endif

void OutputFile::WriteAll(const char* data, size_t size) {
    if (fd_ < 0) {
        throw FileError(path_, "the file is not open for output");
    }
    while (size > 0) {
        const size_t done = WriteRaw(data, size);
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
    buffered_ = 0;
    try {
        WriteAll(buffer_.get(), pending);
    } catch (...) {
        Discard();
        throw;
    }
}

void OutputFile::Write(std::string_view bytes) {
    if (bytes.size() <= kOutputBuffer - buffered_) {
        std::memcpy(buffer_.get() + buffered_, bytes.data(), bytes.size());
        buffered_ += bytes.size();
        return;
    }
    Flush();
    if (bytes.size() < kOutputBuffer) {
        std::memcpy(buffer_.get(), bytes.data(), bytes.size());
        buffered_ = bytes.size();
        return;
    }
    try {
        WriteAll(bytes.data(), bytes.size());
    } catch (...) {
        Discard();
        throw;
    }
}

void OutputFile::WriteBlanks(uint64_t count) {
    static const std::string blanks(kOutputBuffer, ' ');
    while (count > 0) {
        const auto step = static_cast<size_t>(std::min<uint64_t>(count, blanks.size()));
        Write(std::string_view(blanks.data(), step));
        count -= step;
    }
}

void OutputFile::Print(std::string_view text) {
    Write(text);
    Write("\r\n");
}

#ifndef _WIN32
// Links the unnamed temporary into its folder under a fresh hidden name.
void OutputFile::NameTemporary() {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    for (;;) {
        std::string name = RandomName(folder_);
        const SignalsHeld held;
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            tempPath_ = std::move(name);
            tempTicket_ = RemoveOnSignal(tempPath_);
            return;
        }
        if (errno != EEXIST) {
            throw FileError(path_, SystemReason(errno));
        }
    }
}

void OutputFile::Close() {
    Flush();
    try {
        writeBack_.reset();
        // The file may have changed since it was opened: check it again.
        struct stat existing {};
        mode_t mode;
        if (ReplaceableFile(path_, target_, existing)) {
            if (::fchown(fd_, existing.st_uid, existing.st_gid) != 0) {
                // Only root may give a file away: it stays the user's own.
            }
            mode = existing.st_mode & 07777;
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        // The temporary is private; give it what a new file would get, or
        // what the file it replaces has.
        ::fchmod(fd_, mode);
        // One sync for all of it: the bytes reach the disk before the name
        // does, so a crash leaves either the old file or the whole new one.
        if (::fsync(fd_) != 0 && errno != EINVAL) {
            throw FileError(path_, SystemReason(errno));
        }
        if (unnamed_) {
            NameTemporary();
        }
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) {
            throw FileError(path_, SystemReason(errno));
        }
        if (::rename(tempPath_.c_str(), target_.c_str()) != 0) {
            throw FileError(path_, SystemReason(errno));
        }
    } catch (...) {
        Discard();
        throw;
    }
    KeepOnSignal(tempTicket_);
    tempTicket_ = -1;
    tempPath_.clear();
}
#endif

// ---------------------------------------------------------------------------

namespace {

char Fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool MatchesPattern(std::string_view name, std::string_view pattern) {
    // Iterative glob with one backtrack point: linear in practice.
    size_t n = 0, p = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || Fold(pattern[p]) == Fold(name[n]))) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

std::vector<std::string> ListFolder(const std::string& folder, std::string_view pattern) {
#ifdef _WIN32
    std::vector<std::string> names = win::ListRegularFiles(folder, pattern);
#else
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) {
        throw FileError(folder, SystemReason(error.value()));
    }
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) {
            throw FileError(folder, SystemReason(error.value()));
        }
        std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.' || !MatchesPattern(name, pattern)) {
            continue;
        }
        std::error_code statError;
        if (!fs::is_regular_file(it->path(), statError)) {
            continue;  // folders, dangling links, devices
        }
        names.push_back(std::move(name));
    }
#endif
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const auto folded =
            std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                         [](char x, char y) { return Fold(x) < Fold(y); });
        if (folded) {
            return true;
        }
        const auto reverse =
            std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(),
                                         [](char x, char y) { return Fold(x) < Fold(y); });
        return !reverse && a < b;  // names equal but for case: a fixed order
    });
    return names;
}

std::vector<std::string> ListFiles(const std::string& folder, std::string_view pattern) {
    try {
        return ListFolder(folder, pattern);
    } catch (const FileError&) {
        return {};
    }
}

}  // namespace tessmoor
