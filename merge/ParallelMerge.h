// SPDX-License-Identifier: MIT
// The merge loop on several threads: the engine's inner working behind
// MergeSourceModels, with the same document, failures and notifications.
#pragma once

#include "Merge.h"

namespace tessmoor {

// Threads this process may run on at once (its CPU affinity), at least 1.
int MachineThreads();

// Merges as MergeSourceModels does, with `workers` threads besides the calling
// one. The calling thread opens and reads the models in list order, asks for
// their paths and tells the observer; the workers cut the input into records,
// count them and lay them out, options.chunkBytes of input at a time.
MergedDocument MergeInParallel(int32_t modelCount, const PathSource& pathSource,
                               MergeObserver& observer, SourceOpener& opener, int workers,
                               const MergeOptions& options);

}  // namespace tessmoor
