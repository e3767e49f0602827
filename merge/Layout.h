// SPDX-License-Identifier: MIT
// The layout stage: what turns the records that the one reader and the one
// record grammar give into the bytes of one output form. The reader opens
// the models in list order and cuts their bytes into records; the grammar
// tells each record's kind, splits its fields and resolves the references of
// its faces, lines and points; a layout only writes. Keeping everything's
// standard OBJ is one layout; a new output form is a new Layout, with nothing
// of the reader or the grammar touched.
//
// Stability: this contract is what layouts outside the engine's own files
// build on. It grows only by additions that keep a layout written against it
// compiling: new members of the record and model structs come with defaults,
// new virtual functions of Layout come with a body that does what a layout
// that does not know them needs. A change of that kind is said here.
//
// Threads and order, for a merge of models 0 to N-1:
//   calling thread: Begin(target)
//   for each model k, for each stretch of its records (a chunk of input):
//     calling thread, in list and record order, once every earlier stretch is
//       counted: NewPieceFor(model k, its records before the stretch, what
//       counting the stretch found), which calls NewPiece unless overridden
//     any worker thread, one thread per piece at a time, several pieces at
//       once: piece->Record(record) for each record of the stretch, in order
//       (piece->PlainRecords(run) for a run of them, where the layout asks)
//     calling thread, in list and record order: BeginModel(k) before the
//       model's first piece is joined; JoinPiece(piece, output);
//       EndModel(k, its totals) after its last
//   calling thread: Finish(output), once the last model is joined
// Pieces of later stretches may be made and filled before earlier ones are
// joined, so a piece must not touch what JoinPiece changes: what it needs of
// the merge comes with NewPiece. A failure (thrown by the engine for bad
// input, or by Record) stops the merge at the first failure in list and line
// order; the pieces in flight are dropped unjoined and Finish is not called.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "merge/Merge.h"
#include "model/LeanText.h"

namespace tessmoor {

// What a record of a source model is, by its keyword.
enum class RecordKind : uint8_t {
    Position,           // "v x y z [w]" or "v x y z r g b" (vertex colours)
    TextureCoordinate,  // "vt u [v [w]]"
    Normal,             // "vn x y z"
    ParameterVertex,    // "vp u [v [w]]"
    Face,               // "f" with three or more corners
    Line,               // "l" with two or more corners
    Point,              // "p" with one or more corners
    Group,              // "g" and its group names (none for the default group)
    Object,             // "o" and its name
    Material,           // "usemtl" and a material name
    Smoothing,          // "s" and a group number or "off"
    Library,            // "mtllib" and its library names
    Other,              // any other record that holds no reference
};

// Records of each kind that references point at: within one model, the
// records read so far; for the merge, those of all earlier models.
struct ElementCounts {
    int64_t positions = 0;
    int64_t textureCoordinates = 0;
    int64_t normals = 0;
    int64_t parameterVertices = 0;
};

// One corner of a face, line or point, its references resolved: 0-based
// indices among its own model's records of each kind (a relative reference
// counted back from the records read before it), kNone for a part the corner
// does not name ("7//2" has no texture coordinate). A corner's merge-wide
// index is its model's offset (LayoutModel::offset) plus this one. The
// grammar has checked every index against the records of its kind that the
// model has read so far, so a layout need not.
struct Corner {
    static constexpr int64_t kNone = -1;
    int64_t position = kNone;
    int64_t textureCoordinate = kNone;
    int64_t normal = kNone;
};

// One record, as the grammar gives it to a layout. Every view is valid only
// during the call that receives the record.
struct ResolvedRecord {
    RecordKind kind = RecordKind::Other;
    // The 1-based line of the record's first line in its model.
    int64_t line = 0;
    // The record as read, without its line end; lines continued with a
    // backslash are joined by one blank.
    std::string_view text;
    // Its first field, and the fields after it, split at runs of blanks and
    // tabs, a comment (a field that begins with '#') left out.
    std::string_view keyword;
    std::span<const std::string_view> fields;
    // The text after the keyword with blanks at either end left out: the
    // names of Group, Object, Material and Library records, which may hold
    // blanks.
    std::string_view rest;
    // Face, Line and Point: one entry per corner, in order.
    std::span<const Corner> corners;
    // Material: the name the merged material library gives the material
    // (it differs from `rest` where two sources' materials of one name
    // clash, and a material a library defines with the empty name is
    // "unnamed"); empty for a bare "usemtl" that names no material, and for
    // every other kind.
    std::string_view material;
};

// One source model, as the layout hears of it.
struct LayoutModel {
    int32_t listIndex = 0;
    // The path the path source gave, and its last component.
    std::string_view path;
    std::string_view name;
    // Its length in bytes when it was opened.
    int64_t length = 0;
    // The records of each kind of all earlier models.
    ElementCounts offset;
};

// Where a layout's bytes go, in order: the output file or standard output.
// Writes may be queued; their failures come back as the save's.
class LayoutOutput {
  public:
    virtual ~LayoutOutput() = default;
    virtual void Write(std::string_view bytes) = 0;
    virtual void Write(const LeanText& text) = 0;
};

// What a save is writing, for a layout that names files beside it.
struct LayoutTarget {
    // The output's path as the user gave it; empty for standard output.
    std::string path;
    // True when the bytes go to standard output (nothing is beside it).
    bool standardOutput = false;
};

// A file that a layout saves beside its output (a material library, a
// binary buffer). The save writes and syncs each one and the output before
// any of them takes its name, so that a failure leaves every old file as it
// was.
struct SideFile {
    std::string path;
    LeanText bytes;
};

// The records of one stretch of one model, laid out on a worker thread.
class LayoutPiece {
  public:
    virtual ~LayoutPiece() = default;
    // Each record of the stretch in order, comments and blank lines left
    // out. May throw MergeError to refuse the record: the engine sets the
    // file, the line and the record on it.
    virtual void Record(const ResolvedRecord& record) = 0;
    // (Added after Record.) Only for a layout whose WritesPlainRecords says
    // yes: a run of consecutive Position, TextureCoordinate, Normal and
    // ParameterVertex records, each plain (see WritesPlainRecords), as read:
    // each with its line end (LF, CR LF or CR), the last one's missing where
    // the model ends without one. In place of Record for each of them.
    // (Added after PlainRecords.) May throw MergeError to refuse one of
    // them, with SetRecord(n, text) for the run's n-th record (from 1): the
    // engine makes n the record's line in its model and sets the file.
    virtual void PlainRecords(std::string_view /*records*/) {}
};

// What counting a stretch found, before it is laid out.
struct StretchFacts {
    // Its bytes of input, and its records of each kind.
    size_t bytes = 0;
    ElementCounts records;
    // Whether it holds a "usemtl", an "s", and an "f", "l" or "p" record.
    bool material = false;
    bool smoothing = false;
    bool element = false;
    // Readers carry the material and the smoothing in use from one model to
    // the next. Before the model's first face, line or point, when the
    // model has set neither by then: `noMaterial`, the merged library's
    // name for no material, once an earlier model used one (else empty);
    // `resetSmoothing`, once an earlier model set smoothing.
    std::string_view noMaterial;
    bool resetSmoothing = false;
    // The line (1-based, in the model) of the stretch's "usemtl" record that
    // is the merge's first use of a material the library defines, with the
    // libraries read up to it; -1 when that is in no record of the stretch.
    int64_t firstDefinedUse = -1;
};

class Layout {
  public:
    virtual ~Layout() = default;
    // Once, before anything else.
    virtual void Begin(const LayoutTarget& /*target*/) {}
    // A piece for the next stretch of `model`, whose records begin after
    // `before` of the model's own records of each kind. A layout overrides
    // this or NewPieceFor.
    virtual std::unique_ptr<LayoutPiece> NewPiece(const LayoutModel& /*model*/,
                                                  const ElementCounts& /*before*/) {
        return nullptr;
    }
    // The same with what counting the stretch found; NewPiece by default.
    // (Added after NewPiece; a layout of NewPiece alone is unchanged.)
    virtual std::unique_ptr<LayoutPiece> NewPieceFor(const LayoutModel& model,
                                                     const ElementCounts& before,
                                                     const StretchFacts& /*facts*/) {
        return NewPiece(model, before);
    }
    // Whether Position, TextureCoordinate, Normal, ParameterVertex,
    // Smoothing and Other records come with `fields` split; a layout that
    // writes their text as it is says no and is spared the split. Group and
    // Object records always come with their fields; Face, Line and Point
    // records unless WantsElementFields says no.
    virtual bool WantsFields() const { return true; }
    // Whether Face, Line and Point records come with `fields` split; a layout
    // that reads only their corners says no. (Added after WantsFields.)
    virtual bool WantsElementFields() const { return true; }
    // Whether the layout writes a Position, TextureCoordinate, Normal or
    // ParameterVertex record that is plain (its keyword and fields joined by
    // one blank, nothing before or after them, no tab or other blank, no
    // '#', no line continued) as its text and one LF. One that does is
    // handed runs of such records at once, in LayoutPiece::PlainRecords, and
    // writes them as one block; a layout that reads such runs faster than
    // record by record (their numbers) may say yes too. (Added after
    // WantsFields.)
    virtual bool WritesPlainRecords() const { return false; }
    // Before the first piece of `model` is joined.
    virtual void BeginModel(const LayoutModel& /*model*/, LayoutOutput& /*output*/) {}
    // A filled piece, in list and record order: write it, or keep what it
    // holds for Finish.
    virtual void JoinPiece(LayoutPiece& piece, LayoutOutput& output) = 0;
    // After the last piece of `model`, with its records of each kind.
    virtual void EndModel(const LayoutModel& /*model*/, const ElementCounts& /*records*/,
                          LayoutOutput& /*output*/) {}
    // After the last model: writes what is still held and returns the files
    // to save beside the output, none by default. Not called after a failure.
    virtual std::vector<SideFile> Finish(LayoutOutput& /*output*/) { return {}; }
};

// A position record's numbers: x, y and z; w (1 when not given); and the
// vertex colour of the "v x y z r g b" form, which `coloured` tells.
struct PositionNumbers {
    double x = 0, y = 0, z = 0, w = 1;
    bool coloured = false;
    double r = 0, g = 0, b = 0;
};

// How a field is read as a number: whole, or as OBJ readers read it (as
// strtod does), its longest leading number with the rest of it left out
// ("3.1+e2" is 3.1, "1.#QNAN" is 1). (Added after ParseNumbers and
// ParsePosition, whose default is Whole, as before.)
enum class NumberField { Whole, Leading };

// The numbers of a Position record's fields ("x y z", "x y z w" or "x y z r g
// b"); false when they are not three, four or six decimal numbers.
bool ParsePosition(std::span<const std::string_view> fields, PositionNumbers& out,
                   NumberField form = NumberField::Whole);
// Up to `count` decimal numbers of `fields` into `out`, the rest left as they
// were (texture coordinates, normals); false when a field is not a number or
// there are more than `count`.
bool ParseNumbers(std::span<const std::string_view> fields, double* out, size_t count,
                  NumberField form = NumberField::Whole);
// The quick form ParseNumbers reads first: a field of the form exporters
// write, [-]digits[.digits] and nothing else, of at most 19 digits, into the
// double from_chars gives; false for any other field, which ParseNumbers
// reads in full. (Added after ParseNumbers.)
bool ParsePlainDecimal(std::string_view field, double& out);

// Merges `modelCount` source models in list order through `layout`, its
// bytes going to `output`, and returns the layout's side files. Paths, the
// opener, the observer and options.threads and options.chunkBytes work as
// for MergeSourceModels. Throws MergeError for the first failure in list and
// line order, with file, line and record: the reader's (Path, Open, Read,
// Encoding) and the grammar's (Conversion for a reference not of its record's
// form, OutOfRange for one outside its model's records read so far, Overflow)
// and what the layout's pieces throw.
std::vector<SideFile> MergeThroughLayout(int32_t modelCount, const PathSource& pathSource,
                                         MergeObserver& observer, Layout& layout,
                                         const LayoutTarget& target, LayoutOutput& output,
                                         SourceOpener& opener = FileSystemOpener(),
                                         const MergeOptions& options = {});

// Merges through `layout` and saves at once: the bytes go to `output` (a
// file opened at its target, or standard output) as they are laid out, and
// are never held whole unless the layout holds them. Once the models are
// read and the output's bytes written, each side file and the output are
// written and synced under temporary names, then all take their names back
// to back (the side files first) and their folders are synced; standard
// output is flushed. A failure up to the renames leaves every old file as it
// was and no temporary. The observer hears SaveOpened (size -1) once the
// models are read, and BytesWritten. Throws MergeError: the merge's failures,
// Save for the output's and the side files', Unsynced when every file is in
// place but a folder's sync failed.
void MergeAndSaveThroughLayout(int32_t modelCount, const PathSource& pathSource,
                               MergeObserver& observer, Layout& layout, OutputFile& output,
                               SourceOpener& opener = FileSystemOpener(),
                               const MergeOptions& options = {});

}  // namespace tessmoor
