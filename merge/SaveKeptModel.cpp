// SPDX-License-Identifier: MIT
#include <memory>

#include "KeepAll.h"

namespace tessmoor {

namespace {

constexpr int64_t kProgressStep = int64_t{4} << 20;

// Writes model text to its output file, telling progress every few megabytes.
class FileSink final : public KeptSink {
  public:
    FileSink(OutputFile& output, const std::function<void(int64_t written)>& written)
        : output_(output), written_(written) {}

    void Put(const MergedDocument& piece) override {
        piece.Visit([&](std::string_view text) { output_.Write(text); },
                    [&](uint64_t count) { output_.WriteBlanks(count); });
        Told();
    }
    void Put(std::string_view piece) override {
        output_.Write(piece);
        Told();
    }

  private:
    void Told() {
        if (written_ && output_.Position() - 1 - reported_ >= kProgressStep) {
            reported_ = output_.Position() - 1;
            written_(reported_);
        }
    }

    OutputFile& output_;
    const std::function<void(int64_t written)>& written_;
    int64_t reported_ = 0;
};

// Both files are written in full before either takes its name, and the
// library first: a failure up to the model's own rename leaves the old model
// and library as they were. `failed` names the file a failure concerns.
void Complete(OutputFile& model, const std::string& library, std::string& failed,
              const std::function<void(int64_t written)>& written) {
    const int64_t total = model.Position() - 1;
    if (!library.empty()) {
        failed = LibraryPathFor(model.Path());
        OutputFile output(failed);
        output.Write(library);
        output.Close();
    }
    failed = model.Path();
    model.Close();
    if (written) {
        written(total);
    }
}

MergeError SaveFailure(const FileError& failure, const std::string& failed) {
    MergeError error(MergeErrorKind::Save, failure.Reason());
    error.SetFile(failed);
    return error;
}

}  // namespace

void SaveKeptModel(const std::string& path, const KeptModel& kept,
                   const std::function<void(int64_t written)>& written) {
    std::string failed = path;
    try {
        OutputFile model(path);
        FileSink(model, written).Put(kept.model);
        Complete(model, kept.library, failed, written);
    } catch (const FileError& failure) {
        throw SaveFailure(failure, failed);
    }
}

std::vector<std::string> MergeAndSaveKeepingAll(
    int32_t modelCount, const PathSource& pathSource, MergeObserver& observer,
    const std::string& path, SourceOpener& opener, const MergeOptions& options,
    const std::function<void(int64_t written)>& written) {
    std::string failed = path;
    try {
        OutputFile model(path);
        FileSink sink(model, written);
        KeptModel kept =
            MergeKeepingAll(modelCount, pathSource, observer, path, opener, options, &sink);
        Complete(model, kept.library, failed, written);
        return std::move(kept.warnings);
    } catch (const FileError& failure) {
        throw SaveFailure(failure, failed);
    }
}

}  // namespace tessmoor
