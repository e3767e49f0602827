// SPDX-License-Identifier: MIT
// The merge that runs every layout, inside merge/: the one reading loop of
// Layout.h with the material library that its caller owns, so that a layout
// that writes materials reads the same library the merge decided names in.
#pragma once

#include <cstdint>
#include <vector>

#include "KeepAllMaterials.h"
#include "Layout.h"

namespace tessmoor {

// MergeThroughLayout with `library`, which the merge fills (libraries read,
// material names decided) as it goes. `namesLibrary`: the output will name
// a library of its own, so that StretchFacts::firstDefinedUse is told.
std::vector<SideFile> RunLayoutMerge(int32_t modelCount, const PathSource& pathSource,
                                     MergeObserver& observer, Layout& layout, LayoutOutput& output,
                                     SourceOpener& opener, const MergeOptions& options,
                                     keep::MergedLibrary& library, bool namesLibrary);

}  // namespace tessmoor
