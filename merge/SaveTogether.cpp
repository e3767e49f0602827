// SPDX-License-Identifier: MIT
#include "SaveTogether.h"

#include <algorithm>

namespace tessmoor {

namespace {

// An empty name stands for standard output, and SaveFailure then leaves the error without a file.
std::string NameOf(const OutputFile& file) {
    return file.IsStandardOutput() ? std::string() : file.Path();
}

}  // namespace

void PutInPlace(const std::vector<OutputFile*>& beside, OutputFile& output, std::string& failed) {
    for (OutputFile* file : beside) {
        failed = file->Path();
        file->Rename();
    }
    // The output goes last because it names the others: if one of their renames throws, the old
    // output is still in place.
    failed = NameOf(output);
    output.Rename();
    std::vector<std::string> synced;
    // Syncing starts only after the last rename, which is what lets SaveFailure report a
    // FolderNotSynced as Unsynced. Two files and an output in one folder cost one sync.
    for (OutputFile* file : beside) {
        if (std::find(synced.begin(), synced.end(), file->TargetFolder()) == synced.end()) {
            failed = file->Path();
            file->SyncRenamed();
            synced.push_back(file->TargetFolder());
        }
    }
    if (std::find(synced.begin(), synced.end(), output.TargetFolder()) == synced.end()) {
        failed = NameOf(output);
        output.SyncRenamed();
    }
}

MergeError SaveFailure(const FileError& failure, const std::string& failed) {
    MergeError error(dynamic_cast<const FolderNotSynced*>(&failure) != nullptr
                         ? MergeErrorKind::Unsynced
                         : MergeErrorKind::Save,
                     failure.Reason());
    if (!failed.empty()) {
        error.SetFile(failed);
    }
    return error;
}

}  // namespace tessmoor
