// SPDX-License-Identifier: MIT
// The merge that runs every layout, inside merge/: the one reading loop of
// Layout.h with the material library that its caller owns, so that a layout
// that writes materials reads the same library the merge decided names in.
#pragma once

#include <cstdint>
#include <memory>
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

// The line form of the loop, for a layout that reads records as the default
// merge does: every line is a record (no backslash continues one), a record is
// a vertex when it begins "v " and a face when it begins "f ", and no other
// record reaches the pieces; nothing is split or resolved, no material is
// read, and a model that begins with a UTF-16 or UTF-32 byte-order mark is
// refused, not decoded. A record that no piece gets is read past in bounded
// memory, however long.

// What counting a stretch of lines found.
struct LineStretch {
    int64_t firstLine = 0;       // the model's lines before the stretch
    int64_t lines = 0;           // the stretch's
    int64_t verticesBefore = 0;  // the model's vertex records before the stretch
    int64_t vertices = 0;
    int64_t faces = 0;
    size_t vertexBytes = 0;
    size_t faceBytes = 0;
    // The first and last vertex and face, as lines of the stretch (0-based);
    // -1 when it has none.
    int64_t firstVertex = -1;
    int64_t lastVertex = -1;
    int64_t firstFace = -1;
    int64_t lastFace = -1;
    // The stretch is a small model's, laid out in a batch with others.
    bool batched = false;
    // It is the model's first, its last.
    bool first = false;
    bool last = false;
};

class LinePiece : public LayoutPiece {
  public:
    // Once the stretch's last record is given, on the thread that gave them;
    // not after a failure.
    virtual void EndOfStretch() = 0;
};

class LineLayout : public Layout {
  public:
    // A piece for the next stretch of `model`: Record gets its vertex
    // (Position) and face (Face) records with their line and text alone.
    // `previous`: the piece made just before, when the two are filled on one
    // thread one after the other (stretches of small models, batched), so
    // that they may share storage; else nullptr.
    virtual std::unique_ptr<LinePiece> NewLinePiece(const LayoutModel& model,
                                                    const LineStretch& stretch,
                                                    LinePiece* previous) = 0;
    // JoinPiece gets the pieces NewLinePiece made.
    std::unique_ptr<LayoutPiece> NewPiece(const LayoutModel&, const ElementCounts&) final {
        return nullptr;
    }
};

// The loop in its line form; observer.ModelMerged hears each model's vertex
// and face records.
void RunLineLayoutMerge(int32_t modelCount, const PathSource& pathSource, MergeObserver& observer,
                        LineLayout& layout, LayoutOutput& output, SourceOpener& opener,
                        const MergeOptions& options);

}  // namespace tessmoor
