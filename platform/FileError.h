// SPDX-License-Identifier: MIT
// The file layer's one failure: every file operation here throws FileError,
// and nothing is reported by return value.
#pragma once

#include <stdexcept>
#include <string>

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

// A save whose file is complete and in place under its name, but whose folder
// could not be synced afterwards: a crash soon after may still bring the old
// file back.
class FolderNotSynced : public FileError {
  public:
    using FileError::FileError;
};

// A source whose bytes are no text the reader knows: NUL bytes without the
// byte-order mark of UTF-16 or UTF-32 (such text without its mark, a sparse
// or binary file), wherever they stand.
class NotText : public FileError {
  public:
    using FileError::FileError;
};

// The system's reason for errno `error`, in plain words.
std::string SystemReason(int error);

}  // namespace tessmoor
