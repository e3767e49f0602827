// The sequential file layer: records in, text out.
//
// Plain C++ (no Qt), so the merge engine and the command-line tools can use it
// alone. Everything here throws FileError on failure; nothing is reported by
// return value.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tessmoor {

// A failed file operation: the path, and the system's reason in plain words.
class FileError : public std::runtime_error {
  public:
    FileError(std::string path, std::string reason);
    const std::string& Path() const { return path_; }
    const std::string& Reason() const { return reason_; }

  private:
    std::string path_;
    std::string reason_;
};

// Reads one source model record by record.
//
// A record is one line without its line end; LF, CR LF and a lone CR each end a
// line, and a last line without a line end is still a record. Bytes pass through
// unchanged. A UTF-8 byte-order mark at the very start is left out of the first
// record but counts in Length() and Position(). Every ReadRecord() uses up at
// least one byte, and no more than Length() bytes are ever read, even if the
// file grows while it is open.
class RecordReader {
  public:
    virtual ~RecordReader() = default;
    // True once no byte of the file is left to read.
    virtual bool AtEnd() = 0;
    // The next record; the view stays valid until the next call. Must not be
    // called AtEnd(). Throws FileError when the read fails.
    virtual std::string_view ReadRecord() = 0;
    // The file's length in bytes, taken when it was opened.
    virtual int64_t Length() const = 0;
    // The 1-based number of the next byte to be read.
    virtual int64_t Position() const = 0;
    // Releases the file; further reads are not allowed. Safe to call twice.
    virtual void Close() = 0;

    // True when ReadBytes() works: the reader can hand out the file's bytes
    // as they are, for a caller that cuts records itself.
    virtual bool ReadsBytes() const { return false; }
    // Reads up to `count` of the file's next bytes into `out`, line ends and
    // byte-order mark included, never past Length(); returns 0 at the end of
    // the data. Not to be mixed with ReadRecord(). Throws FileError.
    virtual size_t ReadBytes(char* out, size_t count);
};

// Where a file reader's bytes come from (the seam for read faults).
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Reads up to `count` bytes into `out`; returns 0 at the end. Throws
    // FileError.
    virtual size_t Read(char* out, size_t count) = 0;
};

// A reader of `length` bytes from `source`, cutting records as the file
// reader does (through a buffer that grows to hold the longest line).
std::unique_ptr<RecordReader> ReadRecordsFrom(std::string path, std::unique_ptr<ByteSource> source,
                                              int64_t length);

// Opens source models for reading; the engine's only way to reach a file.
class SourceOpener {
  public:
    virtual ~SourceOpener() = default;
    // Throws FileError when the path cannot be opened as a regular file.
    virtual std::unique_ptr<RecordReader> OpenForInput(const std::string& path) = 0;
};

// The real file system.
SourceOpener& FileSystemOpener();

// Records over bytes held in memory (tests, the fuzzer). The bytes must outlive
// the reader.
class MemoryRecordReader final : public RecordReader {
  public:
    explicit MemoryRecordReader(std::string_view bytes);
    bool AtEnd() override;
    std::string_view ReadRecord() override;
    int64_t Length() const override { return static_cast<int64_t>(bytes_.size()); }
    int64_t Position() const override { return static_cast<int64_t>(next_) + 1; }
    void Close() override {}
    bool ReadsBytes() const override { return true; }
    size_t ReadBytes(char* out, size_t count) override;

  private:
    std::string_view bytes_;
    size_t next_ = 0;
};

// Opens paths from a table of in-memory files; an unknown path fails to open
// as a missing file would.
class MemoryOpener final : public SourceOpener {
  public:
    std::map<std::string, std::string> files;
    std::unique_ptr<RecordReader> OpenForInput(const std::string& path) override;
};

// The first line end (LF or CR) in [begin, end), or end when there is none.
// Shared by every reader so that all of them cut records alike.
const char* FindLineEnd(const char* begin, const char* end);

// Writes one output file atomically: the bytes go to a temporary file beside
// the target, which Close() syncs to disk and renames over the target.
//  - A target that is a symbolic link (or a chain of them) is written through:
//    the link stays, and the file it leads to is replaced, or created when
//    missing.
//  - Only a regular file is replaced. A folder, named pipe, socket or device
//    node is refused, and so is a file without write permission (for root
//    too: its mode bits say whether the user meant it to change). These are
//    checked when the file is opened, before anything is written, and again
//    just before the rename.
//  - The replaced file's permissions are kept, and its owner and group where
//    the process may set them.
//  - Where the file system allows it, the temporary has no name until it is
//    complete and synced, so that a process killed meanwhile leaves nothing;
//    otherwise it is a hidden file, removed on failure and when the process is
//    ended by SIGTERM, SIGHUP or SIGINT.
// A file that is destroyed without Close(), or whose Close() fails, removes its
// temporary file and leaves any existing target exactly as it was.
class OutputFile {
  public:
    enum class Temporary {
        Unnamed,  // falls back to Named where the file system cannot
        Named,
    };

    // Opens for output. Throws FileError when the target is refused or the
    // temporary file cannot be created (folder missing or not writable).
    explicit OutputFile(std::string path, Temporary temporary = Temporary::Unnamed);
    virtual ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& Path() const { return path_; }
    // The 1-based number of the next byte to be written.
    int64_t Position() const { return static_cast<int64_t>(written_ + buffered_) + 1; }
    // True when the temporary file has a name while it is written.
    bool TemporaryNamed() const { return !unnamed_; }
    void Write(std::string_view bytes);
    void WriteBlanks(uint64_t count);
    // Writes the text followed by CR LF.
    void Print(std::string_view text);
    // Completes the file on disk under its name. Throws FileError.
    void Close();

  protected:
    // Writes to the temporary file; the seam for fault tests. Returns the
    // number of bytes written, or throws FileError.
    virtual size_t WriteRaw(const char* data, size_t size);

  private:
    class WriteBack;

    void Flush();
    void WriteAll(const char* data, size_t size);
    void StartWriteBack();
    void NameTemporary();
    void Discard() noexcept;

    std::string path_;
    std::string target_;    // path_ with its links followed
    std::string folder_;    // the folder of target_
    std::string tempPath_;  // the temporary's name; empty while it has none
    int tempTicket_ = -1;   // its removal on a signal
    bool unnamed_ = false;
    int fd_ = -1;
    std::unique_ptr<char[]> buffer_;
    size_t buffered_ = 0;
    uint64_t written_ = 0;
    uint64_t postedBack_ = 0;  // bytes handed to write-back so far
    std::unique_ptr<WriteBack> writeBack_;
};

// Wildcard match as the file list uses it: "*" stands for any run of
// characters (none included), "?" for one; letters match ignoring case.
bool MatchesPattern(std::string_view name, std::string_view pattern);

// The names of the regular files in `folder` that match `pattern`, sorted by
// name ignoring case, each as the bytes the file system holds. Folders, hidden
// (dot) files and dangling links are left out. Throws FileError (the folder
// and the system's reason) when the folder cannot be read, wholly or part way.
std::vector<std::string> ListFolder(const std::string& folder, std::string_view pattern);
// As ListFolder, but a folder that cannot be read lists nothing: what a file
// list shows for it.
std::vector<std::string> ListFiles(const std::string& folder, std::string_view pattern);

// The system's reason for errno `error`, in plain words.
std::string SystemReason(int error);

}  // namespace tessmoor
