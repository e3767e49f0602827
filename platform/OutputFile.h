// SPDX-License-Identifier: MIT
// Text out: one output file written atomically. Plain C++ (no Qt).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/FileError.h"

namespace tessmoor {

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
//  - Once renamed, the file's folder is synced too, so that the new name is
//    on disk when Close() returns. Should that sync fail, Close() throws
//    FolderNotSynced: the new file is in place, but a crash may undo that.
//  - Where the file system allows it, the temporary has no name until it is
//    complete and synced, so that a process killed meanwhile leaves nothing;
//    otherwise it is a hidden file, removed on failure and when the process is
//    ended by SIGTERM, SIGHUP or SIGINT.
// A file that is destroyed without Close(), or whose Close() fails, removes its
// temporary file and leaves any existing target exactly as it was.
//
// The same writer also serves the process's standard output (see
// ToStandardOutput), so that a document goes to a file or to a pipe by one path.
class OutputFile {
  public:
    enum class Temporary {
        Unnamed,  // falls back to Named where the file system cannot
        Named,
    };

    // What a link at the target's name leads to: written through (above), or,
    // for files whose names come from the input (the copies of textures),
    // left alone: the link itself is replaced by the file, so that a link
    // planted in their folder cannot make the save write a file elsewhere.
    enum class Links {
        Followed,
        Replaced,
    };

    // Opens for output. Throws FileError when the target is refused or the
    // temporary file cannot be created (folder missing or not writable).
    explicit OutputFile(std::string path, Temporary temporary = Temporary::Unnamed,
                        Links links = Links::Followed);
    // Writes to standard output instead, through the same buffer, as the bytes
    // come: nothing is synced or renamed, Close() only flushes, and failures
    // name "standard output". Standard output itself stays open.
    struct ToStandardOutput {};
    explicit OutputFile(ToStandardOutput);
    virtual ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& Path() const { return path_; }
    // The 1-based number of the next byte to be written.
    int64_t Position() const { return static_cast<int64_t>(written_ + buffered_) + 1; }
    bool IsStandardOutput() const { return standardOutput_; }
    // True when the temporary file has a name while it is written.
    bool TemporaryNamed() const { return !unnamed_; }
    void Write(std::string_view bytes);
    void WriteBlanks(uint64_t count);
    // Writes the text followed by CR LF.
    void Print(std::string_view text);
    // Bytes of the file as written so far, overwritten or read back in place,
    // for a file whose start is known only once the rest is written: offsets
    // from 0; a write past the end makes the file longer, and later writes go
    // on at its new end. Not for standard output. Throw FileError.
    void WriteAt(uint64_t offset, std::string_view bytes);
    // Reads up to `count` bytes at `offset`; fewer only at the end.
    size_t ReadAt(uint64_t offset, char* out, size_t count);
    // Completes the file on disk under its name: Complete(), Rename() and
    // SyncRenamed(). Throws FileError.
    void Close();
    // Close() in steps, for files that take their names together: Complete()
    // writes what is buffered, checks the target again and puts the
    // temporary's bytes on disk; Rename() puts it in place of the target;
    // SyncRenamed() syncs the folder (throws FolderNotSynced). A failure of
    // the first two removes the temporary and leaves the target as it was.
    // Once a file is complete, its buffer is given back and it takes no
    // more writes; one with a named temporary holds no descriptor either
    // (an unnamed one must, to be named).
    // Standard output is only flushed.
    void Complete();
    void Rename();
    void SyncRenamed();
    // The folder that Rename() renames into (the target's, links followed).
    const std::string& TargetFolder() const { return folder_; }

  protected:
    // Writes to the temporary file; the seam for fault tests. Returns the
    // number of bytes written, or throws FileError.
    virtual size_t WriteRaw(const char* data, size_t size);
    // The same at `offset`, leaving where WriteRaw goes on as it was.
    virtual size_t WriteRawAt(uint64_t offset, const char* data, size_t size);
    // Up to `count` bytes at `offset`; 0 at the end. Throws FileError.
    size_t ReadRawAt(uint64_t offset, char* out, size_t count);
    // Syncs `folder` once the file is renamed into it; the seam for fault
    // tests. Throws FolderNotSynced. (The Windows save's rename writes
    // through to the disk by itself: there it does nothing.)
    virtual void SyncFolder(const std::string& folder);

  private:
    class WriteBack;
    // Ends a write-back where its type is known (each platform's own file).
    struct WriteBackEnd {
        void operator()(WriteBack* writeBack) const noexcept;
    };

    void Flush();
    void WriteAll(const char* data, size_t size);
    // Flush(), and the file itself open for WriteAt and ReadAt.
    void FlushForPlacing();
    void SeekToEnd();  // each platform's own
    void StartWriteBack();
    void NameTemporary();
    void RenameCompleted();  // each platform's own
    void Discard() noexcept;
    void DiscardFile() noexcept;

    std::string path_;
    std::string target_;      // path_ with its links followed
    std::string folder_;      // the folder of target_
    bool completed_ = false;  // Complete() done, Rename() next
    bool linksReplaced_ = false;
    std::string tempPath_;  // the temporary's name; empty while it has none
    int tempTicket_ = -1;   // its removal on a signal
    bool unnamed_ = false;
    bool standardOutput_ = false;
    int fd_ = -1;
    std::unique_ptr<char[]> buffer_;
    size_t buffered_ = 0;
    uint64_t written_ = 0;
    uint64_t postedBack_ = 0;  // bytes handed to write-back so far
    std::unique_ptr<WriteBack, WriteBackEnd> writeBack_;
};

}  // namespace tessmoor
