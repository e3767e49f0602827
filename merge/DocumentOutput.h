// SPDX-License-Identifier: MIT
// The save's side of an output, shared by the save of a whole document and
// the streaming merge: pieces written in order with progress, and the output's
// failures told as the save's. Used only inside merge/.
#pragma once

#include <cstdint>
#include <string_view>

#include "Merge.h"

namespace tessmoor {

// Tells the observer the bytes written in steps of a few megabytes: a call
// per piece would cost more than the piece.
class WrittenProgress {
  public:
    explicit WrittenProgress(MergeObserver& observer, int64_t reported = 0)
        : observer_(observer), reported_(reported) {}

    void Tell(int64_t written) {
        if (written - reported_ >= kStep) {
            reported_ = written;
            observer_.BytesWritten(written);
        }
    }

  private:
    static constexpr int64_t kStep = int64_t{4} << 20;

    MergeObserver& observer_;
    int64_t reported_;
};

class DocumentOutput {
  public:
    DocumentOutput(OutputFile& output, MergeObserver& observer)
        : output_(output), observer_(observer), progress_(observer) {}

    void Write(std::string_view text) {
        output_.Write(text);
        Progress();
    }
    void Write(const MergedDocument& text) {
        text.Visit(
            [&](std::string_view piece) {
                output_.Write(piece);
                Progress();
            },
            [&](uint64_t count) {
                output_.WriteBlanks(count);
                Progress();
            });
    }
    int64_t Written() const { return output_.Position() - 1; }
    // Every write is done when it returns.
    void Drain() {}
    // Completes the output (a file synced and in place) and tells the total.
    void Close() {
        Complete();
        output_.Rename();
        output_.SyncRenamed();
    }
    // Close() up to the output's rename (OutputFile::Complete).
    void Complete() {
        const int64_t total = Written();
        output_.Complete();
        observer_.BytesWritten(total);
    }

  private:
    void Progress() { progress_.Tell(Written()); }

    OutputFile& output_;
    MergeObserver& observer_;
    WrittenProgress progress_;
};

// Runs `save`, which writes to `output`, and tells the output's failures as
// the save's MergeError: Save, or Unsynced once the file is in place.
template <class Save>
void AsSave(const OutputFile& output, Save&& save) {
    try {
        save();
    } catch (const FolderNotSynced& failure) {
        MergeError error(MergeErrorKind::Unsynced, failure.Reason());
        error.SetFile(output.Path());
        throw error;
    } catch (const FileError& failure) {
        MergeError error(MergeErrorKind::Save, failure.Reason());
        if (!output.IsStandardOutput()) {
            error.SetFile(output.Path());
        }
        throw error;
    }
}

}  // namespace tessmoor
