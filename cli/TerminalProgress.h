// SPDX-License-Identifier: MIT
// The progress line of the batch command: one line on a terminal, rewritten
// in place, naming the model being read and the bytes read, then the bytes
// written. Redrawn at most ten times a second, so that it costs the merge
// next to nothing however many records or models there are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "merge/Merge.h"

namespace tessmoor {

class TerminalProgress final : public MergeObserver {
  public:
    // `fd` is the terminal; `names` the listed models, in order.
    TerminalProgress(int fd, const std::vector<std::string>& names);

    void ModelStarting(int32_t listIndex) override;
    void ModelOpened(int64_t length) override;
    void RecordRead(int64_t consumed) override {
        if (consumed >= nextCheck_) {
            Check(consumed);
        }
    }

    // The save: the document's size (-1 when not known yet), then the bytes
    // written.
    void SaveOpened(int64_t size, int64_t position) override;
    void BytesWritten(int64_t written) override;
    // Leaves the last state on its line and moves to the next line.
    void Finish();
    // Takes the line away, so that a message can stand in its place.
    void Clear();

  private:
    void Check(int64_t consumed);
    bool Due(bool force);
    void Draw();
    void Put(const std::string& line);

    int fd_;
    const std::vector<std::string>& names_;
    int32_t model_ = -1;
    int64_t length_ = 0;
    int64_t consumed_ = 0;
    uint64_t readBefore_ = 0;  // bytes of the models before this one
    uint64_t total_ = 0;       // 0 when not known
    uint64_t written_ = 0;
    bool writing_ = false;
    int64_t nextCheck_ = 0;
    int64_t lastDraw_ = INT64_MIN;  // monotonic nanoseconds
    size_t shown_ = 0;              // columns of the line on the terminal
};

}  // namespace tessmoor
