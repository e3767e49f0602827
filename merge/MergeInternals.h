// SPDX-License-Identifier: MIT
// The merge engine's inner parts, behind the front door of Merge.h: the state
// of one merge, the slot arrays of a source model, and the operations that
// MergeSourceModels runs on each model. For merge/ and its tests only (the
// layering check refuses it elsewhere).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "merge/Merge.h"
#include "merge/MergeGeometry.h"

namespace tessmoor {

// ---------------------------------------------------------------------------
// State of one merge

struct MergeState {
    MergeOptions options;
    // Vertex records scanned so far in this merge; never reset between models.
    int32_t runningVertexCount = 0;
    // The vertex records of all earlier models: what faces are shifted by.
    int32_t vertexOffset = 0;
    // Each model's vertex block and CR LF, in list order.
    MergedDocument vertexSection;
    // Each model's group line, face block and CR LF, in list order.
    MergedDocument groupSection;
};

// One slot array of a source model, held sparsely: only the filled slots, in
// the joined form of the block they make (slots 0 to the last filled one, one
// blank between neighbours, short runs of blanks as text, long ones counted).
class SlotArray {
  public:
    // Files `text` + CR LF into slot `record`, which must be above every slot
    // filled so far.
    void Fill(int64_t record, std::string_view text);
    // As Fill, with the text appended by `write` (see AppendWith).
    template <class Writer>
    void FillWith(int64_t record, Writer&& write);

    int64_t FilledCount() const { return filled_; }
    // Record number of the last filled slot, -1 when none is filled.
    int64_t LastFilled() const { return last_; }
    // Slots 0 to LastFilled() joined with one blank between neighbours.
    const MergedDocument& Joined() const { return joined_; }
    // The filled slots as (record number, text with CR LF), for inspection.
    std::vector<std::pair<int64_t, std::string>> Filled() const;
    // Gives back unused storage once the model is read.
    void Seal() { joined_.Seal(); }

  private:
    // Appends the blanks before slot `record` when they make a long run, and
    // returns how many the slot's own text begins with instead.
    uint64_t Gap(int64_t record);

    MergedDocument joined_;
    int64_t last_ = -1;
    int64_t filled_ = 0;
};

// The scan's result for one source model: L and its two slot arrays of L + 1
// slots each (indices 0 to L).
struct SourceModelSlots {
    int64_t length = 0;
    SlotArray vertexSlots;
    SlotArray faceSlots;
    // Filled only when the merge's options ask for geometry.
    GeometryPiece geometry;
};

// Called after each record with the bytes of the model consumed so far.
using RecordNotification = std::function<void(int64_t consumed)>;

// ---------------------------------------------------------------------------
// Operations

// Reads one source model to its end and files its vertex records ("v " ...)
// and face records ("f " ...) by record number (0-based, every record counts).
// Vertex records are kept exactly as read and counted in
// state.runningVertexCount; face records are renumbered by
// state.vertexOffset. Every other record is dropped. After the last record
// state.vertexOffset takes the running vertex count.
//   reader: open and at the model's first byte; not opened or closed here.
//   length: L, the model's length in bytes (reader.Length()).
//   recordRead: may be empty.
// Throws MergeError with the record's line and text (the file is set by the
// caller): Conversion, OutOfRange and Overflow from RenumberFaceRecord;
// Overflow when the running vertex count would pass 2147483647; Read when the
// reader fails; Encoding, without a line, from RefuseOtherEncodings.
SourceModelSlots ScanSourceModel(RecordReader& reader, int64_t length, MergeState& state,
                                 const RecordNotification& recordRead);

// Refuses a source model whose first record (after a UTF-8 byte-order mark)
// begins with the byte-order mark of UTF-16 or UTF-32 text: read as bytes,
// such a model holds no vertex or face record and would merge as nothing.
// Throws MergeError of kind Encoding (no file yet).
void RefuseOtherEncodings(std::string_view firstRecord);

// Renumbers one face record (without line end):
//  1. Blank normalisation: each pair of blanks becomes one, in one pass from
//     left to right (n blanks become n/2 rounded up); no other character is
//     touched.
//  2. Fields are cut at every blank; field 0 is the letter f.
//  3. Every field after field 0 is a reference and must be a whole number,
//     the fourth and later corners as the first three; only an empty field
//     after the third (the blanks of a trailing blank or of a run of three or
//     more) stays as it is.
//     A reference r >= 0 becomes vertexOffset + r; a relative reference r < 0
//     becomes vertexOffset + verticesRead + r + 1, where verticesRead is the
//     number of vertex records of the same model read before this face.
//  4. Fields are joined again with one blank.
// With options.vertexIndicesOnly, a field of the form v/vt, v/vt/vn or v//vn
// counts as the whole number v: it is renumbered and written as v alone.
// Throws MergeError (no file or line yet): OutOfRange when a face has fewer
// than three references or a relative one points before the model's first
// vertex; Conversion when a reference is not a whole number (an empty field
// 1, 2 or 3 included); Overflow when a reference or its result leaves the
// signed 32-bit range.
std::string RenumberFaceRecord(std::string_view faceRecord, int32_t vertexOffset,
                               int64_t verticesRead = 0, const MergeOptions& options = {});
// The same, appending the result to `out` (the scan's hot path).
void AppendRenumberedFace(std::string& out, std::string_view faceRecord, int32_t vertexOffset,
                          int64_t verticesRead, const MergeOptions& options = {});

// Appends model `listIndex`'s pieces, in this order: "g object" listIndex CR LF
// and its face block and CR LF to the group section; its vertex block and CR LF
// to the vertex section. Shares the slots' storage; copies no record.
void AppendModelSections(MergeState& state, int32_t listIndex, const SourceModelSlots& slots);

// Returns the header line, the vertex section, the group section and CR LF,
// and leaves both sections empty.
MergedDocument ComposeMergedDocument(MergeState& state);

// Merges as MergeSourceModels does, with `workers` threads besides the calling
// one. The calling thread opens and reads the models in list order, asks for
// their paths and tells the observer; the workers cut the input into records,
// count them and lay them out, options.chunkBytes of input at a time.
MergedDocument MergeInParallel(int32_t modelCount, const PathSource& pathSource,
                               MergeObserver& observer, SourceOpener& opener, int workers,
                               const MergeOptions& options);

// ---------------------------------------------------------------------------
// Template members

template <class Writer>
void SlotArray::FillWith(int64_t record, Writer&& write) {
    const uint64_t blanks = Gap(record);
    joined_.AppendWith([&](std::string& out) {
        out.append(static_cast<size_t>(blanks), ' ');
        write(out);
        out.append("\r\n");
    });
    last_ = record;
    ++filled_;
}

}  // namespace tessmoor
