// SPDX-License-Identifier: MIT
#include "Merge.h"

namespace tessmoor {

void SaveMergedDocument(const std::string& path, const MergedDocument& document,
                        const std::function<void(int64_t position)>& opened,
                        const std::function<void(int64_t written)>& written) {
    try {
        OutputFile output(path);
        SaveMergedDocument(output, document, opened, written);
    } catch (const MergeError&) {
        throw;
    } catch (const FileError& failure) {  // opening the output
        MergeError error(MergeErrorKind::Save, failure.Reason());
        error.SetFile(path);
        throw error;
    }
}

void SaveMergedDocument(OutputFile& output, const MergedDocument& document,
                        const std::function<void(int64_t position)>& opened,
                        const std::function<void(int64_t written)>& written) {
    // Progress in steps of a few megabytes: a call per piece would cost more
    // than the piece.
    constexpr int64_t kProgressStep = int64_t{4} << 20;
    int64_t reported = 0;
    const auto progress = [&] {
        if (written && output.Position() - 1 - reported >= kProgressStep) {
            reported = output.Position() - 1;
            written(reported);
        }
    };
    try {
        if (opened) {
            opened(output.Position());
        }
        document.Visit(
            [&](std::string_view text) {
                output.Write(text);
                progress();
            },
            [&](uint64_t count) {
                output.WriteBlanks(count);
                progress();
            });
        output.Write("\r\n");
        const int64_t total = output.Position() - 1;
        output.Close();
        if (written) {
            written(total);
        }
    } catch (const FolderNotSynced& failure) {
        MergeError error(MergeErrorKind::Unsynced, failure.Reason());
        error.SetFile(output.Path());
        throw error;
    } catch (const FileError& failure) {
        MergeError error(MergeErrorKind::Save, failure.Reason());
        error.SetFile(output.Path());
        throw error;
    }
}

}  // namespace tessmoor
