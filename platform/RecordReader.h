// SPDX-License-Identifier: MIT
// Source models in: the reader of a model's bytes, where they come from, the
// openers through which the engine reaches a file, and what tells a text's
// byte-order mark and its line ends (the engine's record cutter is
// merge/KeepAllRecords.h's ForEachRecord).
// Plain C++ (no Qt).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/FileError.h"

namespace tessmoor {

// The bytes of one source model, in one mode: the reader hands them out as
// they are (line ends and byte-order mark included), and the record cutter
// below cuts them into records at record ends. No more than Length() bytes are
// ever read, even if the file grows while it is open; a file that ends before
// Length() fails to read (kChangedWhileRead), and so does one whose bytes are
// no text: a NUL byte anywhere without a UTF-16 or UTF-32 mark (NotText).
class RecordReader {
  public:
    virtual ~RecordReader() = default;
    // Reads up to `count` of the file's next bytes into `out`, never past
    // Length(); returns 0 once Length() bytes are read. Throws FileError when
    // the read fails, kChangedWhileRead when the data ends before Length().
    virtual size_t ReadBytes(char* out, size_t count) = 0;
    // The file's length in bytes, taken when it was opened.
    virtual int64_t Length() const = 0;
    // The 1-based number of the next byte to be read.
    virtual int64_t Position() const = 0;
    // Releases the file; further reads are not allowed. Safe to call twice.
    virtual void Close() = 0;
};

// The reader's bytes from where it stands to its end, and the reader closed
// (a material library, an image). Throws FileError as ReadBytes does.
std::string ReadToEnd(RecordReader& reader);

// The reason of a read that ends before the length the file had when it was
// opened.
inline constexpr std::string_view kChangedWhileRead = "it changed while it was merged";

// Where a file reader's bytes come from (the seam for read faults).
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Reads up to `count` bytes into `out`; returns 0 at the end. Throws
    // FileError.
    virtual size_t Read(char* out, size_t count) = 0;
};

// What a reader's bytes are: a model's text, whose NUL bytes without a wide
// mark are refused (NotText), or any bytes (an image a material names).
enum class ReadAs { Text, Bytes };

// A reader of at most `length` bytes from `source`. Files, memory and the
// tests' faulty sources all go through it.
std::unique_ptr<RecordReader> ReadRecordsFrom(std::string path, std::unique_ptr<ByteSource> source,
                                              int64_t length, ReadAs as = ReadAs::Text);

// Opens source models for reading; the engine's only way to reach a file.
class SourceOpener {
  public:
    virtual ~SourceOpener() = default;
    // Throws FileError when the path cannot be opened as a regular file.
    virtual std::unique_ptr<RecordReader> OpenForInput(const std::string& path) = 0;
    // The same for a file that need not be text; as OpenForInput unless the
    // opener knows better.
    virtual std::unique_ptr<RecordReader> OpenForBytes(const std::string& path) {
        return OpenForInput(path);
    }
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
    std::unique_ptr<RecordReader> OpenForBytes(const std::string& path) override;

  private:
    std::unique_ptr<RecordReader> Open(const std::string& path, ReadAs as);
    std::string prefix_;  // PathInFolder(folder, "")
    int fd_ = -1;
};

// Bytes held in memory as a byte source, copied out as a file's would be
// read; they must outlive it.
std::unique_ptr<ByteSource> BytesInMemory(std::string_view bytes);

// A reader of bytes held in memory (tests, the fuzzer), read as a file's
// bytes are. The bytes must outlive the reader; `path` names
// them in its failures.
std::unique_ptr<RecordReader> ReadRecordsFromMemory(std::string_view bytes, std::string path = {});

// Opens paths from a table of in-memory files; an unknown path fails to open
// as a missing file would.
class MemoryOpener final : public SourceOpener {
  public:
    std::map<std::string, std::string> files;
    std::unique_ptr<RecordReader> OpenForInput(const std::string& path) override;
    std::unique_ptr<RecordReader> OpenForBytes(const std::string& path) override;

  private:
    std::unique_ptr<RecordReader> Open(const std::string& path, ReadAs as);
};

// ---------------------------------------------------------------------------
// Text marks and line ends
//
// LF, CR LF and a lone CR each end a line. A UTF-8 byte-order mark at the very
// start of a model is no part of its first record.

inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The byte-order mark a text begins with.
enum class TextMark { None, Utf8, Utf16Little, Utf16Big, Utf32Little, Utf32Big };
// The mark at the start of `bytes`, which holds the text's first four bytes
// when it has them.
TextMark MarkOf(std::string_view bytes);
// Its length in bytes, and the encoding it names ("UTF-16"), empty for None.
size_t MarkLength(TextMark mark);
std::string_view EncodingName(TextMark mark);

// The first line end (LF or CR) in [begin, end), or end when there is none.
const char* FindLineEnd(const char* begin, const char* end);
// The last line end (LF or CR) in [begin, end), or nullptr when there is none.
const char* FindLastLineEnd(const char* begin, const char* end);

}  // namespace tessmoor
