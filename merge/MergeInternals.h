// SPDX-License-Identifier: MIT
// The merge engine's inner parts, behind the front door of Merge.h: the state
// of one merge, the slot arrays of a source model, and the operations that
// MergeSourceModels runs. For merge/, its tests and benchmarks only: the build
// reaches it through tessmoor_merge_internals alone, and the layering check
// refuses it elsewhere too.
//
// The default merge is a layout (DefaultLayout.h) run by the one reading
// loop of every layout (LayoutMerge.h), its records every line as read: each
// model's bytes are cut into stretches of whole records; each stretch is
// counted, placed by the running sums of the stretches before it (RunPlace),
// scanned into its slots (RunScanner) and joined to the sections in list
// order (AppendModelSections); ComposeMergedDocument puts the document
// together.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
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
    // Each model's vertex block and CR LF, in list order.
    MergedDocument vertexSection;
    // Each model's group line, face block and CR LF, in list order.
    MergedDocument groupSection;
    // The model being joined: its last filled vertex and face slots so far,
    // -1 while none is filled.
    int64_t lastVertex = -1;
    int64_t lastFace = -1;
};

// Where a run of one model's records stands in the merge, from the runs
// before it.
struct RunPlace {
    int64_t firstRecord = 0;    // the model's records before the run
    int64_t modelVertices = 0;  // the model's vertex records before the run
    int64_t mergeVertices = 0;  // the merge's vertex records before the run
    int64_t vertexOffset = 0;   // the vertex records of all earlier models
};

// Appends to a text through a buffer, so that a run of short records goes
// into the text in one append rather than one each. What is still staged
// when a scan fails is dropped with the run.
class StagedText {
  public:
    StagedText(MergedDocument& text, char* buffer, size_t size)
        : text_(text), buffer_(buffer), size_(size) {}
    uint64_t Size() const { return text_.Size() + used_; }
    // Room for `bytes` more at the buffer's end, flushing first if need be;
    // nullptr when the buffer cannot hold that many.
    char* Room(size_t bytes) {
        if (size_ - used_ < bytes) {
            Flush();
            if (size_ < bytes) {
                return nullptr;
            }
        }
        return buffer_ + used_;
    }
    // The bytes written into Room() up to `end` are staged.
    void Commit(const char* end) { used_ = static_cast<size_t>(end - buffer_); }
    void Flush() {
        if (used_ > 0) {
            // Into the room the task reserved for its records: a plain append
            // would start new storage once less than an arena's slack is left.
            text_.AppendWith(used_, [&](std::string& out) { out.append(buffer_, used_); });
            used_ = 0;
        }
    }
    // The text itself, everything staged appended to it.
    MergedDocument& Text() {
        Flush();
        return text_;
    }

  private:
    MergedDocument& text_;
    char* buffer_;
    size_t size_;
    size_t used_ = 0;
};

// One slot array of a run of records, held sparsely: only the filled slots, in
// the joined form of the block they make (from the first filled slot to the
// last, one blank between neighbours, short runs of blanks as text, long ones
// counted), written into a text that the arrays of other runs may share. The
// blanks before the first filled slot are the join's (AppendModelSections).
class SlotArray {
  public:
    // Files `record` + CR LF into slot `slot`, which must be above every slot
    // filled so far, appending to `text`.
    void Fill(MergedDocument& text, int64_t slot, std::string_view record);
    // As Fill, with the record appended by `write` (see AppendWith); about
    // `expected` bytes.
    template <class Writer>
    void FillWith(MergedDocument& text, int64_t slot, size_t expected, Writer&& write);
    // As FillWith, through `stage`: `write(out)` writes the record into room
    // of `most` bytes and returns where it ends, or nullptr when it cannot.
    // False, with nothing filled, when the record is not filled so (the
    // blanks before it are a counted run, the room is too small, or `write`
    // could not): FillWith then takes it.
    template <class Writer>
    bool FillStaged(StagedText& stage, int64_t slot, size_t most, Writer&& write);
    // Slot `slot` (the only one) filled with bytes [from, to) of its text: a
    // long record streamed in as it was read, and its CR LF.
    void Took(int64_t slot, uint64_t from, uint64_t to);

    int64_t FilledCount() const { return filled_; }
    // Slot numbers of the first and the last filled slot, -1 when none is.
    int64_t FirstFilled() const { return first_; }
    int64_t LastFilled() const { return last_; }
    // Where the joined slots stand in their text.
    uint64_t From() const { return from_; }
    uint64_t To() const { return to_; }
    // The filled slots as (slot number, record with CR LF), for inspection.
    std::vector<std::pair<int64_t, std::string>> Filled(const MergedDocument& text) const;

  private:
    int64_t first_ = -1;
    int64_t last_ = -1;
    int64_t filled_ = 0;
    uint64_t from_ = 0;
    uint64_t to_ = 0;
};

// The face of a run that reaches furthest past its model's vertices read
// before it. A face may come before its vertices, so whether it names a
// vertex of its own model is known only once the model is read.
struct ForwardReach {
    int64_t highest = 0;  // its highest vertex reference, 0 for none
    int64_t line = 0;     // its 1-based line
    std::string record;   // its first bytes, for the message
};

// The scan's result for one run of a model's records: its two slot arrays,
// numbered as the model's records (slots 0 to L of the model's block).
struct SourceModelSlots {
    int32_t listIndex = 0;
    int64_t length = 0;  // L, the model's length in bytes
    bool first = false;  // the model's first run
    bool last = false;   // the model's last run
    RunPlace place;
    int64_t records = 0;  // records in the run
    ForwardReach reach;
    SlotArray vertexSlots;
    SlotArray faceSlots;
    // Filled only when the merge's options ask for geometry.
    GeometryPiece geometry;
};

// ---------------------------------------------------------------------------
// Operations

// Files a run's vertex records ("v " ...) and face records ("f " ...) into
// slots.vertexSlots and slots.faceSlots by record number (0-based in the
// model; every record counts), one record at a time and in order, on one
// thread: vertex records as read, in `vertexText`; face records renumbered by
// slots.place.vertexOffset and the model's vertex records read before them, in
// `faceText`. Short records are staged in a buffer of the thread's own until
// Finish. Throws as ScanSourceModel does.
class RunScanner {
  public:
    RunScanner(const MergeOptions& options, SourceModelSlots& slots, MergedDocument& vertexText,
               MergedDocument& faceText);
    void Vertex(int64_t record, std::string_view text);
    void Face(int64_t record, std::string_view text);
    // Appends what is staged to the texts.
    void Finish();

  private:
    const MergeOptions& options_;
    SourceModelSlots& slots_;
    const int32_t offset_;
    int64_t verticesRead_;       // the model's vertex records so far
    const int64_t mergeBefore_;  // the merge's vertex records before this model's first
    StagedText vertices_;
    StagedText faces_;
};

// Scans a run of whole records of one model (`bytes`, cut by ForEachRecord;
// `modelStart` when they begin at the model's first byte) and files its vertex
// records ("v " ...) and face records ("f " ...) into slots.vertexSlots and
// slots.faceSlots by record number (0-based in the model, from
// slots.place.firstRecord; every record counts). Vertex records are kept
// exactly as read, in `vertexText`; face records are renumbered by
// place.vertexOffset and the model's vertex records read before them, in
// `faceText`. Every other record is dropped. Sets slots.records.
// Throws MergeError with the record's line and text (the file is set by the
// caller): Conversion, OutOfRange and Overflow from RenumberFaceRecord;
// Overflow when the merge's vertex records would pass 2147483647 (see
// TooManyVertices); Encoding, without a line, from RefuseOtherEncodings.
void ScanSourceModel(std::string_view bytes, bool modelStart, const MergeOptions& options,
                     SourceModelSlots& slots, MergedDocument& vertexText, MergedDocument& faceText);

// The failure of vertex record `text` on `line` that would pass 2147483647
// vertices in the merge.
MergeError TooManyVertices(int64_t line, std::string_view text);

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
// Each field is read by keeping everything's reader of references
// (keep::ReadReference) under keep::kRenumberedForm or kVertexIndexForm.
// Throws MergeError (no file or line yet): OutOfRange when a face has fewer
// than three references or a relative one points before the model's first
// vertex; Conversion when a reference is not a whole number (an empty field
// 1, 2 or 3 included); Overflow when a reference or its result leaves the
// signed 32-bit range.
std::string RenumberFaceRecord(std::string_view faceRecord, int32_t vertexOffset,
                               int64_t verticesRead = 0, const MergeOptions& options = {});
// The same, appending the result to `out`.
void AppendRenumberedFace(std::string& out, std::string_view faceRecord, int32_t vertexOffset,
                          int64_t verticesRead, const MergeOptions& options = {});
// What a face's references reach, for the scan's check that each names a
// vertex of its own model: the highest of them, and whether one is 0.
struct FaceReach {
    int64_t highest = 0;
    std::string_view zero;  // the face's first reference that is 0 ("0", "-0"), if any
    // When set, filled with each reference's vertex in the merge, from 0
    // (for the view).
    std::vector<uint32_t>* corners = nullptr;
};
// Both, raising `reach` by the face's references: appended to `out`, or
// written straight into `out`, which has room for 12 bytes for each of the
// record's and 16 more (the scan's hot path); returns where it ends.
void AppendRenumberedFace(std::string& out, std::string_view faceRecord, int32_t vertexOffset,
                          int64_t verticesRead, const MergeOptions& options, FaceReach& reach);
char* RenumberFaceInto(char* out, std::string_view faceRecord, int32_t vertexOffset,
                       int64_t verticesRead, const MergeOptions& options, FaceReach& reach);
// The failure of a face whose reference `field` is 0, worded as keeping
// everything words it.
[[noreturn]] void ZeroReference(std::string_view field);
// The failure of a face (`reach`) whose reference passes the `vertices` of
// its whole model, with its line and record (the file is set by the caller).
MergeError PastTheModel(const ForwardReach& reach, int64_t vertices);

// Appends one run of model slots.listIndex to the sections, in list order: at
// its first run "g object" listIndex CR LF to the group section; the run's
// face and vertex slots (from the texts they were filled into), after the
// blanks since the model's last filled slot; at its last run the blanks up to
// slot L and CR LF to both blocks. Shares the texts' storage; copies no record.
void AppendModelSections(MergeState& state, const SourceModelSlots& slots,
                         const MergedDocument& vertexText, const MergedDocument& faceText);

// Returns the header line, the vertex section, the group section and CR LF,
// and leaves both sections empty.
MergedDocument ComposeMergedDocument(MergeState& state);

// The path of model `listIndex` from `pathSource`, asked just before the
// model is opened: a MergeError passes as it is, any other failure becomes a
// Path failure.
std::string SourceModelPath(const PathSource& pathSource, int32_t listIndex);
// Opens the model at `path`: a failure to open becomes an Open failure that
// names the path.
std::unique_ptr<RecordReader> OpenSourceModel(SourceOpener& opener, const std::string& path);

// The failure of a model's read (`reason`) after the records before `line`:
// Read, or Encoding when the read found its bytes are no text (NotText).
MergeError ReadFailure(const std::string& reason, bool notText, const std::string& path,
                       int64_t line);

// Where a merge that saves as it goes puts its sections, in list and record
// order, as they are joined, instead of into the merged document.
class SectionSink {
  public:
    virtual ~SectionSink() = default;
    // The vertex section's and the group section's text joined since the
    // last call; the sink takes what it needs and leaves both empty.
    virtual void Take(MergedDocument& vertexText, MergedDocument& groupText) = 0;
};

// The worker threads besides the calling one that options.threads asks for:
// none for 1, as many as the process may run on for 0.
int WorkersFor(const MergeOptions& options);

// The default merge through the one reading loop: the document, or with a
// sink the header line and CR LF alone, the sections going to the sink as
// they are joined (on the calling thread, in list and record order).
MergedDocument MergeDefaultLayout(int32_t modelCount, const PathSource& pathSource,
                                  MergeObserver& observer, SourceOpener& opener,
                                  const MergeOptions& options, SectionSink* sink = nullptr);

// ---------------------------------------------------------------------------
// Template members

template <class Writer>
void SlotArray::FillWith(MergedDocument& text, int64_t slot, size_t expected, Writer&& write) {
    if (filled_ == 0) {
        first_ = slot;
        from_ = text.Size();
    }
    // Slot j stands after j blanks: one for each slot boundary since the last
    // filled slot. A short run goes with the slot's text, in one append.
    const auto gap = static_cast<uint64_t>(last_ < 0 ? 0 : slot - last_);
    const bool counted = gap >= MergedDocument::kBlankRunThreshold;
    if (counted) {
        text.AppendBlanks(gap);
    }
    text.AppendWith(expected + (counted ? 0 : gap), [&](std::string& out) {
        if (!counted) {
            out.append(static_cast<size_t>(gap), ' ');
        }
        write(out);
        out.append("\r\n");
    });
    last_ = slot;
    ++filled_;
    to_ = text.Size();
}

template <class Writer>
bool SlotArray::FillStaged(StagedText& stage, int64_t slot, size_t most, Writer&& write) {
    const auto gap = static_cast<uint64_t>(last_ < 0 ? 0 : slot - last_);
    if (gap >= MergedDocument::kBlankRunThreshold) {
        return false;
    }
    char* const start = stage.Room(static_cast<size_t>(gap) + most + 2);
    if (start == nullptr) {
        return false;
    }
    std::memset(start, ' ', static_cast<size_t>(gap));
    char* end = write(start + gap);
    if (end == nullptr) {
        return false;
    }
    const uint64_t before = stage.Size();
    *end++ = '\r';
    *end++ = '\n';
    stage.Commit(end);
    if (filled_ == 0) {
        first_ = slot;
        from_ = before;
    }
    last_ = slot;
    ++filled_;
    to_ = stage.Size();
    return true;
}

}  // namespace tessmoor
