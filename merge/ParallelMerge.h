// SPDX-License-Identifier: MIT
// The merge loop on several threads: the engine's inner working behind
// MergeSourceModels, with the same document, failures and notifications.
#pragma once

#include "Merge.h"

namespace tessmoor {

// Threads this process may run on at once (its CPU affinity), at least 1.
int MachineThreads();

// Where a streaming merge's sections go, in list and record order, as they
// are joined, instead of into the merged document.
class SectionSink {
  public:
    virtual ~SectionSink() = default;
    // The vertex section's and the group section's text joined since the
    // last call; the sink takes what it needs and leaves both empty.
    virtual void Take(MergedDocument& vertexText, MergedDocument& groupText) = 0;
};

// Merges as MergeSourceModels does, with `workers` threads besides the calling
// one. The calling thread opens and reads the models in list order, asks for
// their paths and tells the observer; the workers cut the input into records,
// count them and lay them out, options.chunkBytes of input at a time.
// With a sink, the sections go to it as each task is joined (on the calling
// thread), and the document returned is the header line and CR LF alone.
MergedDocument MergeInParallel(int32_t modelCount, const PathSource& pathSource,
                               MergeObserver& observer, SourceOpener& opener, int workers,
                               const MergeOptions& options, SectionSink* sink = nullptr);

}  // namespace tessmoor
