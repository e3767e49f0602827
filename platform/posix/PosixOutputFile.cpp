// SPDX-License-Identifier: MIT
// The atomic save on POSIX systems: the bytes go to a temporary file in the
// folder of the file that is replaced (unnamed where the file system allows
// it), fsync puts them on disk, and rename puts the file in place.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <new>
#include <random>
#include <system_error>
#include <vector>

#include "platform/OutputBuffer.h"
#include "platform/OutputFile.h"
#include "platform/WorkerThread.h"
#include "platform/posix/RemoveOnSignal.h"

namespace tessmoor {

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

// What stands at `target` now: nothing or, with `linkReplaced`, a link
// (false), or a regular file that may be replaced (true, with `info` filled).
// Anything else is refused.
bool ReplaceableFile(const std::string& path, const std::string& target, struct stat& info,
                     bool linkReplaced) {
    if (::lstat(target.c_str(), &info) != 0) {
        if (errno != ENOENT) {
            throw FileError(path, SystemReason(errno));
        }
        // A link that only the kernel follows (/dev/fd/N of a pipe, as a
        // shell's >(...) gives) leads to no name in a folder: what it leads
        // to is told as itself.
        if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) {
            return false;  // a missing folder fails where the temporary is made
        }
        if (S_ISFIFO(info.st_mode)) {
            throw FileError(path, "it is a pipe, not a regular file");
        }
    }
    if (linkReplaced && S_ISLNK(info.st_mode)) {
        return false;  // the link goes, as a missing file would be made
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
    }  // thread_ is joined as it goes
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
    WorkerThread thread_;
};

void OutputFile::WriteBackEnd::operator()(WriteBack* writeBack) const noexcept {
    delete writeBack;
}

OutputFile::OutputFile(std::string path, Temporary temporary, Links links)
    : path_(std::move(path)), linksReplaced_(links == Links::Replaced) {
    // First: running out of memory after the temporary exists would leave it.
    buffer_ = std::make_unique<char[]>(kOutputBuffer);
    target_ = linksReplaced_ ? path_ : FollowLinks(path_);
    folder_ = FolderOf(target_);
    struct stat existing {};
    ReplaceableFile(path_, target_, existing, linksReplaced_);
#if defined(__linux__) && defined(O_TMPFILE)
    // Naming it later goes through /proc, which must be there.
    if (temporary == Temporary::Unnamed && ::access("/proc/self/fd", X_OK) == 0) {
        fd_ = ::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        unnamed_ = fd_ >= 0;
        // An unnamed temporary holds its descriptor until it is named; files
        // saved together (a thousand copies of textures) past half the limit
        // of open files take named ones, which wait without a descriptor.
        struct rlimit files {};
        if (unnamed_ && ::getrlimit(RLIMIT_NOFILE, &files) == 0 &&
            files.rlim_cur != RLIM_INFINITY && static_cast<rlim_t>(fd_) >= files.rlim_cur / 2) {
            ::close(fd_);
            fd_ = -1;
            unnamed_ = false;
        }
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
}

void OutputFile::DiscardFile() noexcept {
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

size_t OutputFile::WriteRawAt(uint64_t offset, const char* data, size_t size) {
    for (;;) {
        const ssize_t done = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
        if (done >= 0) {
            return static_cast<size_t>(done);
        }
        if (errno != EINTR) {
            throw FileError(path_, SystemReason(errno));
        }
    }
}

size_t OutputFile::ReadRawAt(uint64_t offset, char* out, size_t count) {
    for (;;) {
        const ssize_t got = ::pread(fd_, out, count, static_cast<off_t>(offset));
        if (got >= 0) {
            return static_cast<size_t>(got);
        }
        if (errno != EINTR) {
            throw FileError(path_, SystemReason(errno));
        }
    }
}

void OutputFile::SeekToEnd() {
    if (::lseek(fd_, static_cast<off_t>(written_), SEEK_SET) < 0) {
        throw FileError(path_, SystemReason(errno));
    }
}

void OutputFile::StartWriteBack() {
    constexpr uint64_t kWritebackChunk = uint64_t{16} << 20;
    constexpr uint64_t kNoThread = UINT64_MAX;
    if (standardOutput_ || postedBack_ == kNoThread || written_ - postedBack_ < kWritebackChunk) {
        return;
    }
    if (!writeBack_) {
        try {
            writeBack_.reset(new WriteBack(fd_));
        } catch (const std::system_error&) {
            postedBack_ = kNoThread;  // the final sync does it all
            return;
        } catch (const std::bad_alloc&) {
            postedBack_ = kNoThread;
            return;
        }
    }
    writeBack_->Post(written_);
    postedBack_ = written_;
}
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

void OutputFile::Complete() {
    Flush();
    if (standardOutput_) {
        fd_ = -1;
        return;
    }
    try {
        writeBack_.reset();
        // The file may have changed since it was opened: check it again.
        struct stat existing {};
        mode_t mode;
        if (ReplaceableFile(path_, target_, existing, linksReplaced_)) {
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
    } catch (...) {
        Discard();
        throw;
    }
    if (!unnamed_) {
        // A named temporary is renamed by its name: it waits for it without
        // its descriptor.
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) {
            const int error = errno;
            Discard();
            throw FileError(path_, SystemReason(error));
        }
    }
    completed_ = true;
    // Nothing more is written: files saved together wait for their names
    // without holding a buffer each.
    buffer_.reset();
}

void OutputFile::RenameCompleted() {
    try {
        // Named only now, so that a process killed before leaves nothing.
        if (unnamed_) {
            NameTemporary();
        }
        const int fd = fd_;
        fd_ = -1;
        if (fd >= 0 && ::close(fd) != 0) {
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
    // The rename is only in the folder's entries: until they reach the disk
    // (SyncRenamed), a power cut may bring the old file back.
}

void OutputFile::SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // A folder that the user may write but not read cannot be opened to
        // be synced; nothing else can sync it either.
        if (errno == EACCES) {
            return;
        }
        throw FolderNotSynced(path_, SystemReason(errno));
    }
    const int synced = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    // EINVAL: a file system that cannot sync a folder (as for the file).
    if (synced != 0 && error != EINVAL) {
        throw FolderNotSynced(path_, SystemReason(error));
    }
}
}  // namespace tessmoor
