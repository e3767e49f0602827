// SPDX-License-Identifier: MIT
// What the batch command tells on request after a merge: each model's vertex
// and face records and bytes, and the totals with the time taken, as a table
// for people (--stats) or as one JSON document for programs (--json).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "merge/KeepAll.h"
#include "merge/Merge.h"

namespace tessmoor {

// Hears each model's counts while passing every notification on to the
// progress display.
class Summary final : public MergeObserver {
  public:
    struct Model {
        std::string name;
        int64_t vertices = 0;
        int64_t faces = 0;
        int64_t bytes = 0;
    };

    Summary(const std::vector<std::string>& names, MergeObserver& shown);
    void ModelStarting(int32_t listIndex) override;
    void ModelOpened(int64_t length) override;
    void RecordRead(int64_t consumed) override { shown_.RecordRead(consumed); }
    void ModelMerged(int64_t vertices, int64_t faces) override;
    void SaveOpened(int64_t size, int64_t position) override { shown_.SaveOpened(size, position); }
    // The save's last word is the merged model's size.
    void BytesWritten(int64_t written) override {
        written_ = written;
        shown_.BytesWritten(written);
    }

    // Once the merged model is saved: the seconds since the command started.
    void Saved(double seconds) { seconds_ = seconds; }
    // Once the model is saved with its textures copied: the copies written,
    // which the JSON document then lists.
    void Copied(std::vector<TextureCopy> copies) { copies_ = std::move(copies); }

    // One line per model and a total line, columns aligned.
    std::string Table() const;
    // The same as a JSON document, its fields as the manual page lists them;
    // an empty `folder` (the models named one by one) is null.
    std::string Json(const std::string& folder, const std::string& output) const;

  private:
    Model Total() const;

    const std::vector<std::string>& names_;
    MergeObserver& shown_;
    std::vector<Model> models_;
    int64_t written_ = 0;
    double seconds_ = 0;
    std::optional<std::vector<TextureCopy>> copies_;
};

// `text` as a JSON string, quotes included. Bytes that are not UTF-8 become
// U+FFFD, as the window shows them.
std::string JsonString(std::string_view text);

}  // namespace tessmoor
