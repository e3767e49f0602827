// SPDX-License-Identifier: MIT
#include "MergeInternals.h"

#include <utility>

namespace tessmoor {

MergedDocument MergeSourceModels(int32_t modelCount, const PathSource& pathSource,
                                 MergeObserver& observer, SourceOpener& opener,
                                 const MergeOptions& options) {
    // On a machine of one core the workers' way still bounds the memory that
    // a long line takes; one thread alone is for the asking.
    if (options.threads != 1) {
        const int workers = options.threads > 1 ? options.threads : MachineThreads();
        return MergeInParallel(modelCount, pathSource, observer, opener, workers, options);
    }
    MeshBuilder geometry(options.geometry);
    MergeState state;
    state.options = options;
    const RecordNotification recordRead = [&observer](int64_t consumed) {
        observer.RecordRead(consumed);
    };
    for (int32_t listIndex = 0; listIndex < modelCount; ++listIndex) {
        std::string path;
        try {
            path = pathSource(listIndex);
        } catch (const MergeError&) {
            throw;
        } catch (const std::exception& failure) {
            throw MergeError(MergeErrorKind::Path, failure.what());
        }
        observer.ModelStarting(listIndex);

        std::unique_ptr<RecordReader> reader;
        try {
            reader = opener.OpenForInput(path);
        } catch (const FileError& failure) {
            MergeError error(MergeErrorKind::Open, failure.Reason());
            error.SetFile(path);
            throw error;
        }
        const int64_t length = reader->Length();
        observer.ModelOpened(length);

        SourceModelSlots slots;
        try {
            slots = ScanSourceModel(*reader, length, state, recordRead);
        } catch (MergeError& error) {
            reader->Close();
            error.SetFile(path);
            throw;
        }
        reader->Close();
        slots.vertexSlots.Seal();
        slots.faceSlots.Seal();
        AppendModelSections(state, listIndex, slots);
        observer.ModelMerged(slots.vertexSlots.FilledCount(), slots.faceSlots.FilledCount());
        geometry.BeginModel();
        geometry.Add(std::move(slots.geometry));
    }
    geometry.Finish();
    return ComposeMergedDocument(state);
}

}  // namespace tessmoor
