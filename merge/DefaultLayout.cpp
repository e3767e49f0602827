// SPDX-License-Identifier: MIT
// The default merge's layout: the header line, every model's vertex block,
// then every model's group line and face block, each record at the place of
// its line (see Merge.h). It runs on the one reading loop in its line form,
// which gives it each stretch's vertex and face records; a piece files them
// into slot arrays of its own texts on a worker, and the join appends them to
// the two sections in list order.
#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "LayoutMerge.h"
#include "MergeInternals.h"

namespace tessmoor {

namespace {

size_t Digits(int64_t value) {
    size_t digits = 1;
    for (; value >= 10; value /= 10) {
        ++digits;
    }
    return digits;
}

// The texts that pieces file their records into; the pieces of one batch
// share theirs, as they are filled one after another on one thread.
struct Sheet {
    MergedDocument vertices;
    MergedDocument faces;
    // Where the room reserved in each ends, as the text's size.
    uint64_t vertexRoom = 0;
    uint64_t faceRoom = 0;
};

// The room a sheet of batched stretches takes at a time, for the pieces of
// small models that follow.
constexpr size_t kSheetRoom = size_t{64} << 10;

class DefaultPiece final : public LinePiece {
  public:
    DefaultPiece(const MergeOptions& options, const LayoutModel& model, const LineStretch& stretch,
                 std::shared_ptr<Sheet> shared)
        : sheet(shared ? std::move(shared) : std::make_shared<Sheet>()),
          options_(options),
          stretch_(stretch) {
        bytes = stretch.vertexBytes + stretch.faceBytes;
        slots.listIndex = model.listIndex;
        slots.length = model.length;
        slots.place = {stretch.firstLine, stretch.verticesBefore,
                       model.offset.positions + stretch.verticesBefore, model.offset.positions};
        slots.records = stretch.lines;
        slots.first = stretch.first;
        slots.last = stretch.last;
    }

    void Record(const ResolvedRecord& record) override {
        if (!scanner_) {
            Start();
        }
        if (record.kind == RecordKind::Position) {
            scanner_->Vertex(record.line - 1, record.text);
        } else {
            scanner_->Face(record.line - 1, record.text);
        }
    }

    void EndOfStretch() override {
        if (scanner_) {
            scanner_->Finish();
            scanner_.reset();
            // A stretch of its own gives back the room its renumbered faces
            // did not take; a sheet of small stretches goes on filling.
            if (!stretch_.batched) {
                sheet->vertices.Seal();
                sheet->faces.Seal();
            }
        }
    }

    SourceModelSlots slots;
    std::shared_ptr<Sheet> sheet;
    size_t bytes = 0;  // of its vertex and face records

  private:
    // Room for the stretch's records in one piece of storage each, so that
    // none is copied twice.
    void Start() {
        const LineStretch& s = stretch_;
        if (s.vertices > 0) {
            Reserve(sheet->vertices, sheet->vertexRoom, s.batched,
                    s.vertexBytes + static_cast<size_t>(2 * s.vertices) +
                        static_cast<size_t>(s.lastVertex - s.firstVertex) + 64);
        }
        if (s.faces > 0) {
            // A renumbered reference grows by at most the digits of the offset.
            Reserve(sheet->faces, sheet->faceRoom, s.batched,
                    s.faceBytes + static_cast<size_t>(s.lastFace - s.firstFace) +
                        static_cast<size_t>(s.faces) *
                            (2 + 3 * (Digits(slots.place.vertexOffset) + 1)) +
                        256);
        }
        if (options_.geometry != nullptr) {
            slots.geometry.Reserve(static_cast<uint64_t>(s.vertices),
                                   static_cast<uint64_t>(s.faces));
        }
        scanner_.emplace(options_, slots, sheet->vertices, sheet->faces);
    }

    // Room for `room` bytes more in `text`, whose room reserved so far ends
    // at `end`; for a batched stretch, room for the batch's next ones too.
    static void Reserve(MergedDocument& text, uint64_t& end, bool batched, size_t room) {
        if (end >= text.Size() + room) {
            return;
        }
        const size_t take = batched ? std::max(room, kSheetRoom) : room;
        text.Reserve(take);
        end = text.Size() + take;
    }

    const MergeOptions& options_;
    const LineStretch stretch_;
    std::optional<RunScanner> scanner_;
};

class DefaultLayout final : public LineLayout {
  public:
    DefaultLayout(const MergeOptions& options, SectionSink* sink)
        : options_(options), sink_(sink), geometry_(options.geometry) {}

    std::unique_ptr<LinePiece> NewLinePiece(const LayoutModel& model, const LineStretch& stretch,
                                            LinePiece* previous) override {
        return std::make_unique<DefaultPiece>(
            options_, model, stretch,
            previous != nullptr ? static_cast<DefaultPiece*>(previous)->sheet : nullptr);
    }

    void BeginModel(const LayoutModel& /*model*/, LayoutOutput& /*output*/) override {
        reach_ = {};
        geometry_.BeginModel();
    }

    void JoinPiece(LayoutPiece& joined, LayoutOutput& /*output*/) override {
        auto& piece = static_cast<DefaultPiece&>(joined);
        // The one place where finished runs join the document, in list order:
        // the model's group line with its first, the blanks up to its length
        // with its last.
        AppendModelSections(state_, piece.slots, piece.sheet->vertices, piece.sheet->faces);
        geometry_.Add(std::move(piece.slots.geometry));
        if (piece.slots.reach.highest > reach_.highest) {
            reach_ = std::move(piece.slots.reach);
        }
        joined_ += piece.bytes;
        if (joined_ >= kHanded) {
            Hand();
        }
    }

    void EndModel(const LayoutModel& model, const ElementCounts& records,
                  LayoutOutput& /*output*/) override {
        // Faces that came before their vertices name a vertex of their own
        // model only if the model holds that many.
        if (reach_.highest > records.positions) {
            MergeError error = PastTheModel(reach_, records.positions);
            error.SetFile(std::string(model.path));
            throw error;
        }
    }

    std::vector<SideFile> Finish(LayoutOutput& /*output*/) override {
        Hand();
        geometry_.Finish();
        return {};
    }

    MergeState& State() { return state_; }

  private:
    // The sections go to the sink a megabyte of records at a time: each
    // hand-over starts their texts anew, which a model's line ends and group
    // line would otherwise pay for, model by model.
    static constexpr size_t kHanded = size_t{1} << 20;

    void Hand() {
        if (sink_ != nullptr) {
            sink_->Take(state_.vertexSection, state_.groupSection);
        }
        joined_ = 0;
    }

    const MergeOptions& options_;
    SectionSink* sink_;
    MergeState state_;
    // The model's face that reaches furthest past its vertices read before
    // it (the first of them).
    ForwardReach reach_;
    MeshBuilder geometry_;
    size_t joined_ = 0;  // bytes of records joined since the last hand-over
};

// The layout writes to its sink or its state, never to the loop's output.
class NoOutput final : public LayoutOutput {
  public:
    void Write(std::string_view /*bytes*/) override {}
    void Write(const LeanText& /*text*/) override {}
};

}  // namespace

MergedDocument MergeDefaultLayout(int32_t modelCount, const PathSource& pathSource,
                                  MergeObserver& observer, SourceOpener& opener,
                                  const MergeOptions& options, SectionSink* sink) {
    DefaultLayout layout(options, sink);
    NoOutput output;
    RunLineLayoutMerge(modelCount, pathSource, observer, layout, output, opener, options);
    return ComposeMergedDocument(layout.State());
}

}  // namespace tessmoor
