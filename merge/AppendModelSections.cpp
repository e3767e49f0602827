// SPDX-License-Identifier: MIT
#include <algorithm>

#include "MergeInternals.h"

namespace tessmoor {

namespace {

// A block: the joined slots, then the blanks between the last filled slot and
// slot L, so that the block holds exactly L blanks besides its records.
void AppendBlock(MergedDocument& section, const SlotArray& slots, int64_t length) {
    section.Append(slots.Joined());
    section.AppendBlanks(static_cast<uint64_t>(length - std::max<int64_t>(slots.LastFilled(), 0)));
    section.Append("\r\n");
}

}  // namespace

void AppendModelSections(MergeState& state, int32_t listIndex, const SourceModelSlots& slots) {
    state.groupSection.Append("g object" + std::to_string(listIndex) + "\r\n");
    AppendBlock(state.groupSection, slots.faceSlots, slots.length);
    AppendBlock(state.vertexSection, slots.vertexSlots, slots.length);
}

}  // namespace tessmoor
