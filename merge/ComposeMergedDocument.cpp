// SPDX-License-Identifier: MIT
#include "MergeInternals.h"

namespace tessmoor {

// Puts the header line, the vertex section and then the group section into one document, and
// empties both sections, so the state's records can be composed only once.
MergedDocument ComposeMergedDocument(MergeState& state) {
    MergedDocument document;
    document.Append(kHeaderLine);
    document.Append(state.vertexSection);
    document.Append(state.groupSection);
    document.Append("\r\n");
    document.Seal();
    state.vertexSection.Clear();
    state.groupSection.Clear();
    return document;
}

}  // namespace tessmoor
