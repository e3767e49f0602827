// SPDX-License-Identifier: MIT
// The save's side of an output, shared by the save of a whole document and
// the streaming merge: pieces written in order with progress, and the output's
// failures told as the save's. Used only inside merge/.
#pragma once

#include <cstdint>
#include <string_view>

#include "Merge.h"

namespace tessmoor {

class DocumentOutput {
  public:
    DocumentOutput(OutputFile& output, MergeObserver& observer)
        : output_(output), observer_(observer) {}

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
    // Completes the output (a file synced and in place) and tells the total.
    void Close() {
        const int64_t total = Written();
        output_.Close();
        observer_.BytesWritten(total);
    }

  private:
    // In steps of a few megabytes: a call per piece would cost more than the
    // piece.
    static constexpr int64_t kProgressStep = int64_t{4} << 20;

    void Progress() {
        if (Written() - reported_ >= kProgressStep) {
            reported_ = Written();
            observer_.BytesWritten(reported_);
        }
    }

    OutputFile& output_;
    MergeObserver& observer_;
    int64_t reported_ = 0;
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
