#include "Merge.h"

namespace tessmoor {

void SaveMergedDocument(const std::string& path, const MergedDocument& document,
                        const std::function<void(int64_t position)>& opened) {
    try {
        OutputFile output(path);
        SaveMergedDocument(output, document, opened);
    } catch (const MergeError&) {
        throw;
    } catch (const FileError& failure) {
        MergeError error(MergeErrorKind::Save, failure.Reason());
        error.SetFile(path);
        throw error;
    }
}

void SaveMergedDocument(OutputFile& output, const MergedDocument& document,
                        const std::function<void(int64_t position)>& opened) {
    try {
        if (opened) {
            opened(output.Position());
        }
        document.Visit([&](std::string_view text) { output.Write(text); },
                       [&](uint64_t count) { output.WriteBlanks(count); });
        output.Write("\r\n");
        output.Close();
    } catch (const FileError& failure) {
        MergeError error(MergeErrorKind::Save, failure.Reason());
        error.SetFile(output.Path());
        throw error;
    }
}

}  // namespace tessmoor
