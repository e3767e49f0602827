// SPDX-License-Identifier: MIT
#include <memory>

#include "DocumentOutput.h"
#include "KeepAll.h"
#include "QueuedOutput.h"

namespace tessmoor {

namespace {

// Writes model text to its output as the merge puts it together.
class FileSink final : public KeptSink {
  public:
    explicit FileSink(QueuedOutput& output) : output_(output) {}

    void Put(const MergedDocument& piece) override { output_.Write(piece); }
    void Put(std::string_view piece) override { output_.Write(piece); }

  private:
    QueuedOutput& output_;
};

// Both files are written in full before either takes its name, and the
// library first: a failure up to the model's own rename leaves the old model
// and library as they were. `failed` names the file a failure concerns.
template <class Output>
void Complete(OutputFile& model, Output& out, const std::string& library, std::string& failed) {
    out.Drain();
    if (!library.empty()) {
        failed = LibraryPathFor(model.Path());
        OutputFile output(failed);
        output.Write(library);
        output.Close();
    }
    failed = model.Path();
    out.Close();
}

MergeError SaveFailure(const FileError& failure, const std::string& failed) {
    MergeError error(MergeErrorKind::Save, failure.Reason());
    error.SetFile(failed);
    return error;
}

}  // namespace

void SaveKeptModel(const std::string& path, const KeptModel& kept, MergeObserver& observer) {
    std::string failed = path;
    try {
        OutputFile model(path);
        observer.SaveOpened(static_cast<int64_t>(kept.model.Size()), model.Position());
        DocumentOutput out(model, observer);
        out.Write(kept.model);
        Complete(model, out, kept.library, failed);
    } catch (const FileError& failure) {
        throw SaveFailure(failure, failed);
    }
}

std::vector<std::string> MergeAndSaveKeepingAll(int32_t modelCount, const PathSource& pathSource,
                                                MergeObserver& observer, const std::string& path,
                                                SourceOpener& opener, const MergeOptions& options) {
    std::string failed = path;
    try {
        OutputFile model(path);
        QueuedOutput out(model, observer);
        FileSink sink(out);
        KeptModel kept =
            MergeKeepingAll(modelCount, pathSource, observer, path, opener, options, &sink);
        observer.SaveOpened(-1, out.Position());
        Complete(model, out, kept.library, failed);
        return std::move(kept.warnings);
    } catch (const FileError& failure) {
        throw SaveFailure(failure, failed);
    }
}

}  // namespace tessmoor
