#include <memory>

#include "KeepAll.h"

namespace tessmoor {

void SaveKeptModel(const std::string& path, const KeptModel& kept,
                   const std::function<void(int64_t written)>& written) {
    constexpr int64_t kProgressStep = int64_t{4} << 20;
    std::string failed = path;
    try {
        // Both are written in full before either takes its name, and the
        // library first: a failure up to the model's own rename leaves the
        // old model and library as they were.
        std::unique_ptr<OutputFile> library;
        if (!kept.library.empty()) {
            failed = LibraryPathFor(path);
            library = std::make_unique<OutputFile>(failed);
            library->Write(kept.library);
        }
        failed = path;
        OutputFile model(path);
        int64_t reported = 0;
        const auto progress = [&] {
            if (written && model.Position() - 1 - reported >= kProgressStep) {
                reported = model.Position() - 1;
                written(reported);
            }
        };
        kept.model.Visit(
            [&](std::string_view text) {
                model.Write(text);
                progress();
            },
            [&](uint64_t count) {
                model.WriteBlanks(count);
                progress();
            });
        const int64_t total = model.Position() - 1;
        if (library) {
            failed = library->Path();
            library->Close();
        }
        failed = path;
        model.Close();
        if (written) {
            written(total);
        }
    } catch (const FileError& failure) {
        MergeError error(MergeErrorKind::Save, failure.Reason());
        error.SetFile(failed);
        throw error;
    }
}

}  // namespace tessmoor
