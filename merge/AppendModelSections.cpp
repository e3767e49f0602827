// SPDX-License-Identifier: MIT
#include <algorithm>

#include "MergeInternals.h"

namespace tessmoor {

namespace {

// A run's part of a block: the blanks since the model's last filled slot
// (slot j stands after j blanks), then the run's joined slots; after the
// model's last run, the blanks up to slot L, so that the block holds exactly
// L blanks besides its records, and CR LF.
void AppendRun(MergedDocument& section, int64_t& last, const SlotArray& slots,
               const MergedDocument& text, const SourceModelSlots& run) {
    if (slots.FilledCount() > 0) {
        const int64_t first = slots.FirstFilled();
        section.AppendBlanks(static_cast<uint64_t>(last < 0 ? first : first - last));
        section.Append(text, slots.From(), slots.To() - slots.From());
        last = slots.LastFilled();
    }
    if (run.last) {
        section.AppendBlanks(static_cast<uint64_t>(run.length - std::max<int64_t>(last, 0)));
        section.Append("\r\n");
    }
}

}  // namespace

void AppendModelSections(MergeState& state, const SourceModelSlots& slots,
                         const MergedDocument& vertexText, const MergedDocument& faceText) {
    if (slots.first) {
        state.groupSection.Append("g object" + std::to_string(slots.listIndex) + "\r\n");
        state.lastVertex = state.lastFace = -1;
    }
    AppendRun(state.groupSection, state.lastFace, slots.faceSlots, faceText, slots);
    AppendRun(state.vertexSection, state.lastVertex, slots.vertexSlots, vertexText, slots);
}

}  // namespace tessmoor
