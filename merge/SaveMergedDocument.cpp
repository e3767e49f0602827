// SPDX-License-Identifier: MIT
#include "DocumentOutput.h"
#include "Merge.h"

namespace tessmoor {

// Opening the output happens here, before the other overload has a document to write, so a failure
// to open becomes a Save error that carries the path.
void SaveMergedDocument(const std::string& path, const MergedDocument& document,
                        MergeObserver& observer) {
    try {
        OutputFile output(path);
        SaveMergedDocument(output, document, observer);
    } catch (const MergeError&) {
        throw;
    } catch (const FileError& failure) {  // opening the output
        MergeError error(MergeErrorKind::Save, failure.Reason());
        error.SetFile(path);
        throw error;
    }
}

void SaveMergedDocument(OutputFile& output, const MergedDocument& document,
                        MergeObserver& observer) {
    AsSave(output, [&] {
        // Position is read before DocumentOutput writes, so the observer gets the place where the
        // document starts. The size it gets is taken before the closing CR LF is added.
        observer.SaveOpened(static_cast<int64_t>(document.Size()), output.Position());
        DocumentOutput out(output, observer);
        out.Write(document);
        out.Write("\r\n");
        out.Close();
    });
}

}  // namespace tessmoor
