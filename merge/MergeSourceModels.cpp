// SPDX-License-Identifier: MIT
#include "MergeInternals.h"
#include "platform/WorkerThread.h"

namespace tessmoor {

std::string SourceModelPath(const PathSource& pathSource, int32_t listIndex) {
    try {
        return pathSource(listIndex);
    } catch (const MergeError&) {
        throw;
    } catch (const std::exception& failure) {
        throw MergeError(MergeErrorKind::Path, failure.what());
    }
}

MergeError ReadFailure(const std::string& reason, bool notText, const std::string& path,
                       int64_t line) {
    MergeError error(notText ? MergeErrorKind::Encoding : MergeErrorKind::Read, reason);
    if (!notText) {
        error.SetRecord(line, {});
    }
    error.SetFile(path);
    return error;
}

std::unique_ptr<RecordReader> OpenSourceModel(SourceOpener& opener, const std::string& path) {
    try {
        return opener.OpenForInput(path);
    } catch (const FileError& failure) {
        MergeError error(MergeErrorKind::Open, failure.Reason());
        error.SetFile(path);
        throw error;
    }
}

int MachineThreads() {
    return UsableProcessors();
}

int WorkersFor(const MergeOptions& options) {
    // One thread is the calling thread alone, with no workers: the same tasks,
    // done as they are read. On a machine of one core a worker still runs
    // beside the reading, as it costs nothing there.
    if (options.threads == 1) {
        return 0;
    }
    return options.threads > 1 ? options.threads : MachineThreads();
}

MergedDocument MergeSourceModels(int32_t modelCount, const PathSource& pathSource,
                                 MergeObserver& observer, SourceOpener& opener,
                                 const MergeOptions& options) {
    return MergeDefaultLayout(modelCount, pathSource, observer, opener, options);
}

}  // namespace tessmoor
