// SPDX-License-Identifier: MIT
// Source models in, record by record: the reader, where its bytes come from,
// and the openers through which the engine reaches a file. Plain C++ (no Qt).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/FileError.h"

namespace tessmoor {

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

// A reader of `length` bytes from `source`: the one record cutter, which reads
// through a buffer that grows to hold the longest line. Files, memory and the
// tests' faulty sources all go through it.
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

// Opens the models of one folder by their names in it, through a descriptor of
// the folder taken when it is made: a model opens however long its folder's
// path is, and every model comes from the one folder even if its path is
// renamed meanwhile. A path made by PathInFolder(folder, name) opens as `name`
// in the folder; any other path, and every path when the folder could not be
// opened, as FileSystemOpener() opens it. Failures name the whole path. Safe
// to use from several threads.
class FolderOpener final : public SourceOpener {
  public:
    explicit FolderOpener(const std::string& folder);
    ~FolderOpener() override;
    FolderOpener(const FolderOpener&) = delete;
    FolderOpener& operator=(const FolderOpener&) = delete;
    std::unique_ptr<RecordReader> OpenForInput(const std::string& path) override;

  private:
    std::string prefix_;  // PathInFolder(folder, "")
    int fd_ = -1;
};

// Records over bytes held in memory (tests, the fuzzer), cut by the same
// reader as a file's bytes. The bytes must outlive the reader; `path` names
// them in its failures.
std::unique_ptr<RecordReader> ReadRecordsFromMemory(std::string_view bytes, std::string path = {});

// Opens paths from a table of in-memory files; an unknown path fails to open
// as a missing file would.
class MemoryOpener final : public SourceOpener {
  public:
    std::map<std::string, std::string> files;
    std::unique_ptr<RecordReader> OpenForInput(const std::string& path) override;
};

// The first line end (LF or CR) in [begin, end), or end when there is none.
// Shared with the merge's own cutting in tasks so that both cut records alike.
const char* FindLineEnd(const char* begin, const char* end);

}  // namespace tessmoor
