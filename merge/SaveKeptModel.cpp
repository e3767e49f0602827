// SPDX-License-Identifier: MIT
#include <memory>
#include <optional>

#include "DocumentOutput.h"
#include "KeepAll.h"
#include "QueuedOutput.h"
#include "SaveTogether.h"
#include "TextureCopies.h"
#include "platform/FileListing.h"
#include "platform/SaveFolder.h"

namespace tessmoor {

namespace {

// Writes model text to its output as the merge puts it together.
class FileSink final : public KeptSink {
  public:
    explicit FileSink(QueuedOutput& output) : output_(output) {}

    void Put(const MergedDocument& piece) override { output_.Write(piece); }
    void Put(std::string_view piece) override { output_.Write(piece); }
    std::string Room(size_t bytes) override { return output_.Room(bytes); }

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

// A failure of writing or renaming a copy of a texture, told as the model's:
// the model is what was not saved, and the copy is why.
// Called while `failure` is handled; `failed` names the file it concerns.
[[noreturn]] void RaiseAsModels(const FileError& failure, std::string& failed,
                                const OutputFile& model, const KeptModel& kept) {
    if (dynamic_cast<const FolderNotSynced*>(&failure) == nullptr) {
        for (const TextureCopy& copy : kept.textures) {
            if (copy.target == failed) {
                failed = model.Path();
                throw FileError(model.Path(), "the texture \"" + MergeError::Visible(copy.source) +
                                                  "\" cannot be copied to \"" +
                                                  MergeError::Visible(copy.target) +
                                                  "\": " + failure.Reason());
            }
        }
    }
    throw;
}

// The model, its library and the copies of its textures are saved together:
// all written, synced and checked under temporary names first (the copies'
// folder made when it is missing), so that a failure up to there leaves every
// old file, no temporary and no new folder; then the renames, back to back
// (the copies, then the library: the model names it, and the library them),
// and one sync of each folder. `failed` names the file a failure concerns.
template <class Output>
void Complete(OutputFile& model, Output& out, const KeptModel& kept, SourceOpener& opener,
              std::string& failed) {
    out.Drain();
    // Before the copies, so that it is removed after their temporaries.
    std::optional<SaveFolder> folder;
    std::vector<std::unique_ptr<OutputFile>> copies;
    if (!kept.textures.empty()) {
        try {
            folder.emplace(kept.texturesFolder);
        } catch (const FileError& failure) {
            throw FileError(model.Path(), "the folder of its textures' copies \"" +
                                              MergeError::Visible(kept.texturesFolder) +
                                              "\" cannot be made: " + failure.Reason());
        }
        try {
            keep::WriteCopies(kept.textures, opener, model.Path(), copies, failed);
        } catch (const FileError& failure) {
            RaiseAsModels(failure, failed, model, kept);
        }
    }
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
    for (const std::unique_ptr<OutputFile>& copy : copies) {
        beside.push_back(copy.get());
    }
    if (library) {
        beside.push_back(&*library);
    }
    try {
        PutInPlace(beside, model, failed);
    } catch (const FileError& failure) {
        RaiseAsModels(failure, failed, model, kept);
    }
    if (folder) {
        folder->Keep();
    }
}

}  // namespace

void SaveKeptModel(const std::string& path, const KeptModel& kept, MergeObserver& observer,
                   SourceOpener& opener) {
    std::string failed = path;
    try {
        if (kept.namesLibrary) {
            LibraryTarget(path);
        }
        OutputFile model(path);
        observer.SaveOpened(static_cast<int64_t>(kept.model.Size()), model.Position());
        DocumentOutput out(model, observer);
        out.Write(kept.model);
        Complete(model, out, kept, opener, failed);
    } catch (const FileError& failure) {
        throw SaveFailure(failure, failed);
    }
}

std::vector<std::string> MergeAndSaveKeepingAll(int32_t modelCount, const PathSource& pathSource,
                                                MergeObserver& observer, const std::string& path,
                                                SourceOpener& opener, const MergeOptions& options,
                                                Textures textures,
                                                std::vector<TextureCopy>* copies) {
    std::string failed = path;
    try {
        LibraryTarget(path);  // refused before anything is read
        OutputFile model(path);
        QueuedOutput out(model, observer);
        FileSink sink(out);
        KeptModel kept = MergeKeepingAll(modelCount, pathSource, observer, path, opener, options,
                                         &sink, textures);
        observer.SaveOpened(-1, out.Position());
        Complete(model, out, kept, opener, failed);
        if (copies != nullptr) {
            *copies = kept.textures;
        }
        return std::move(kept.warnings);
    } catch (const FileError& failure) {
        throw SaveFailure(failure, failed);
    }
}

}  // namespace tessmoor
