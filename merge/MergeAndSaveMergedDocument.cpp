// SPDX-License-Identifier: MIT
// The merge that saves as it goes. The vertex section stands before every
// face, so a writer that only appends holds the group section back until the
// vertex section is written: in memory while it is small, in a scratch file
// beside the output past that (HeldText), so that each model is read once.
#include <utility>

#include "DocumentOutput.h"
#include "HeldText.h"
#include "Merge.h"
#include "MergeInternals.h"
#include "QueuedOutput.h"

namespace tessmoor {

namespace {

// Writes the vertex section as the merge joins it and holds the group
// section back.
class HoldGroups final : public SectionSink {
  public:
    HoldGroups(QueuedOutput& output, HeldText& groups) : output_(output), groups_(groups) {}

    void Take(MergedDocument& vertexText, MergedDocument& groupText) override {
        output_.Write(std::move(vertexText));
        vertexText.Clear();
        groups_.Append(groupText);
    }

  private:
    QueuedOutput& output_;
    HeldText& groups_;
};

}  // namespace

void MergeAndSaveMergedDocument(int32_t modelCount, const PathSource& pathSource,
                                MergeObserver& observer, OutputFile& output, SourceOpener& opener,
                                const MergeOptions& options, uint64_t heldBytes) {
    AsSave(output, [&] {
        QueuedOutput out(output, observer);
        out.Write(kHeaderLine);
        HeldText groups(output.IsStandardOutput() ? std::string() : output.Path(), heldBytes);
        HoldGroups sink(out, groups);
        MergeDefaultLayout(modelCount, pathSource, observer, opener, options, &sink);
        observer.SaveOpened(-1, out.Position());
        groups.WriteTo([&](const MergedDocument& text) { out.Write(text); });
        out.Write("\r\n\r\n");  // the document's closing line end, then the saved form's
        out.Close();
    });
}

}  // namespace tessmoor
