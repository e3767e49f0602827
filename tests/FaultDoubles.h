// SPDX-License-Identifier: MIT
// Test doubles that fail as disks and files do: an output whose writes go
// wrong, a byte source that stops with a read error, and an opener that fails
// a chosen file at its open, after a record or at a byte.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "merge/KeepAllRecords.h"
#include "platform/OutputFile.h"
#include "platform/RecordReader.h"

namespace tessmoor::testing {

// An output whose temporary file takes `budget` bytes, at most `chunk` a write,
// and then fails: with a write error, or by taking no more bytes, as a full
// disk may.
class FaultyOutput final : public OutputFile {
  public:
    enum class Fault { Error, NoProgress };
    FaultyOutput(std::string path, uint64_t budget, size_t chunk = SIZE_MAX,
                 Fault fault = Fault::Error, Temporary temporary = Temporary::Unnamed)
        : OutputFile(std::move(path), temporary), budget_(budget), chunk_(chunk), fault_(fault) {}

  protected:
    size_t WriteRaw(const char* data, size_t size) override {
        if (written_ >= budget_) {
            if (fault_ == Fault::NoProgress) {
                return 0;
            }
            throw FileError(Path(), SystemReason(EIO));
        }
        const auto step =
            static_cast<size_t>(std::min<uint64_t>({size, chunk_, budget_ - written_}));
        const size_t done = OutputFile::WriteRaw(data, step);
        written_ += done;
        return done;
    }

  private:
    uint64_t budget_;
    size_t chunk_;
    Fault fault_;
    uint64_t written_ = 0;
};

// The bytes of a file, failing with `error` as a disk does once `good` of
// them are read.
class FailingSource final : public ByteSource {
  public:
    FailingSource(std::string path, std::string bytes, size_t good, int error = EIO)
        : path_(std::move(path)), bytes_(std::move(bytes)), good_(good), error_(error) {}
    size_t Read(char* out, size_t count) override {
        if (at_ >= good_) {
            throw FileError(path_, SystemReason(error_));
        }
        const size_t step = std::min({count, good_ - at_, bytes_.size() - at_});
        std::memcpy(out, bytes_.data() + at_, step);
        at_ += step;
        return step;
    }

  private:
    std::string path_;
    std::string bytes_;
    size_t good_;
    int error_;
    size_t at_ = 0;
};

// Opens models from the file system, or every path as `bytes` when they are
// set, and fails the file named `failing` (every file when it is empty) as a
// file that cannot be opened or read fails: chmod cannot make a file
// unreadable for root. Counts the opens and the closes of what it opened.
class FaultyOpener final : public SourceOpener {
  public:
    enum class Fault {
        None,
        Open,     // the open fails
        Records,  // the read after `failAfter` records fails
        Bytes,    // the read after `failAfter` bytes fails
    };
    Fault fault = Fault::None;
    std::string failing;
    size_t failAfter = 0;
    int error = EIO;
    std::optional<std::string> bytes;
    int opens = 0;
    int closes = 0;

    std::unique_ptr<RecordReader> OpenForInput(const std::string& path) override {
        return Open(path, ReadAs::Text);
    }
    // Images, read as the bytes they are.
    std::unique_ptr<RecordReader> OpenForBytes(const std::string& path) override {
        return Open(path, ReadAs::Bytes);
    }

  private:
    std::unique_ptr<RecordReader> Open(const std::string& path, ReadAs as) {
        const bool fails = fault != Fault::None &&
                           (failing.empty() || path.substr(path.find_last_of('/') + 1) == failing);
        if (fails && fault == Fault::Open) {
            throw FileError(path, SystemReason(error));
        }
        ++opens;
        std::unique_ptr<RecordReader> inner;
        if (bytes || (fails && fault != Fault::Open)) {
            std::string content = bytes ? *bytes : Contents(path);
            size_t good = SIZE_MAX;
            if (fails && fault == Fault::Bytes) {
                good = failAfter;
            } else if (fails && fault == Fault::Records) {
                good = RecordBytes(content, failAfter);
            }
            const auto length = static_cast<int64_t>(content.size());
            inner = ReadRecordsFrom(
                path, std::make_unique<FailingSource>(path, std::move(content), good, error),
                length, as);
        } else {
            inner = as == ReadAs::Text ? FileSystemOpener().OpenForInput(path)
                                       : FileSystemOpener().OpenForBytes(path);
        }
        return std::make_unique<Reader>(std::move(inner), closes);
    }

    static std::string Contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }

    // The bytes of the first `records` records of `content`, line ends included
    // (all of them when it holds fewer).
    static size_t RecordBytes(const std::string& content, size_t records) {
        const char* end = content.data() + content.size();
        size_t bytes = records == 0 ? 0 : content.size();
        size_t seen = 0;
        const char* begin = content.data() + (content.starts_with(kByteOrderMark) ? 3 : 0);
        keep::ForEachRecord<keep::Continued::No>(begin, end, [&](std::string_view record, int64_t) {
            if (++seen != records) {
                return;
            }
            const char* next = record.data() + record.size();
            if (next < end) {
                next += *next == '\r' && next + 1 < end && next[1] == '\n' ? 2 : 1;
            }
            bytes = static_cast<size_t>(next - content.data());
        });
        return bytes;
    }

    // Counts its closes.
    class Reader final : public RecordReader {
      public:
        Reader(std::unique_ptr<RecordReader> inner, int& closes)
            : inner_(std::move(inner)), closes_(closes) {}
        size_t ReadBytes(char* out, size_t count) override { return inner_->ReadBytes(out, count); }
        int64_t Length() const override { return inner_->Length(); }
        int64_t Position() const override { return inner_->Position(); }
        void Close() override {
            ++closes_;
            inner_->Close();
        }

      private:
        std::unique_ptr<RecordReader> inner_;
        int& closes_;
    };
};

}  // namespace tessmoor::testing
