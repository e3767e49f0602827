// SPDX-License-Identifier: MIT
#include <memory>
#include <optional>

#include "DocumentOutput.h"
#include "KeepAll.h"
#include "QueuedOutput.h"
#include "SaveTogether.h"
#include "platform/FileListing.h"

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

// Where the library of a model saved to `path` goes: beside the file the path
// leads to, where the model looks. Throws FileError when that is the model.
std::string LibraryTarget(const std::string& path) {
    const std::string real = RealPath(path);
    std::string library = LibraryPathFor(real);
    if (library == real) {
        throw FileError(path, "it leads to \"" + MergeError::Visible(real) +
                                  "\", the name its own material library takes");
    }
    return library;
}

// The model and its library are saved as a pair: both written, synced and
// checked under temporary names first, so that a failure up to there leaves
// both old files and no temporary; then the two renames, back to back (the
// library first: the model names it), and one sync of their folder. `failed`
// names the file a failure concerns.
template <class Output>
void Complete(OutputFile& model, Output& out, const KeptModel& kept, std::string& failed) {
    out.Drain();
    std::optional<OutputFile> library;
    if (kept.namesLibrary) {
        failed = LibraryTarget(model.Path());
        library.emplace(failed);
        library->Write(kept.library);
        library->Complete();
    }
    failed = model.Path();
    out.Complete();
    std::vector<OutputFile*> beside;
    if (library) {
        beside.push_back(&*library);
    }
    PutInPlace(beside, model, failed);
}

}  // namespace

void SaveKeptModel(const std::string& path, const KeptModel& kept, MergeObserver& observer) {
    std::string failed = path;
    try {
        if (kept.namesLibrary) {
            LibraryTarget(path);
        }
        OutputFile model(path);
        observer.SaveOpened(static_cast<int64_t>(kept.model.Size()), model.Position());
        DocumentOutput out(model, observer);
        out.Write(kept.model);
        Complete(model, out, kept, failed);
    } catch (const FileError& failure) {
        throw SaveFailure(failure, failed);
    }
}

std::vector<std::string> MergeAndSaveKeepingAll(int32_t modelCount, const PathSource& pathSource,
                                                MergeObserver& observer, const std::string& path,
                                                SourceOpener& opener, const MergeOptions& options) {
    std::string failed = path;
    try {
        LibraryTarget(path);  // refused before anything is read
        OutputFile model(path);
        QueuedOutput out(model, observer);
        FileSink sink(out);
        KeptModel kept =
            MergeKeepingAll(modelCount, pathSource, observer, path, opener, options, &sink);
        observer.SaveOpened(-1, out.Position());
        Complete(model, out, kept, failed);
        return std::move(kept.warnings);
    } catch (const FileError& failure) {
        throw SaveFailure(failure, failed);
    }
}

}  // namespace tessmoor
