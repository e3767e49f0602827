// SPDX-License-Identifier: MIT
#include "GltfLayout.h"

#include <cfloat>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>

#include "KeepAllRecords.h"
#include "platform/WorkerThread.h"

namespace tessmoor::gltf {

namespace {

// Hands items to a thread of its own, in order, with at most `capacity`
// waiting or being worked on: the writer's work goes on beside the merge.
// Where no thread can be started, the work is done in Push. A failure of the
// work is raised by the next Push or by Finish.
template <class T>
class Handoff {
  public:
    Handoff(std::function<void(T&)> work, size_t capacity)
        : work_(std::move(work)), capacity_(capacity) {
        try {
            thread_ = std::make_unique<WorkerThread>([this] { Run(); });
        } catch (const std::system_error&) {
        }
    }
    ~Handoff() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.reset();
    }
    Handoff(const Handoff&) = delete;
    Handoff& operator=(const Handoff&) = delete;

    void Push(T item) {
        if (!thread_) {
            work_(item);
            return;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        // The item being worked on counts, so that `capacity` bounds all.
        changed_.wait(lock,
                      [&] { return failure_ || items_.size() + (busy_ ? 1 : 0) < capacity_; });
        Raise();
        items_.push_back(std::move(item));
        changed_.notify_all();
    }

    // Waits until every item is done.
    void Finish() {
        if (!thread_) {
            return;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return failure_ || (items_.empty() && !busy_); });
        Raise();
    }

  private:
    // A failure stays: every later call raises it again.
    void Raise() {
        if (failure_) {
            std::rethrow_exception(failure_);
        }
    }

    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stop_ || !items_.empty(); });
            if (stop_) {
                return;
            }
            T item = std::move(items_.front());
            items_.pop_front();
            busy_ = true;
            lock.unlock();
            std::exception_ptr failure;
            try {
                work_(item);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            busy_ = false;
            if (failure) {
                failure_ = failure;
                items_.clear();
            }
            changed_.notify_all();
            if (failure) {
                changed_.wait(lock, [&] { return stop_; });
                return;
            }
        }
    }

    const std::function<void(T&)> work_;
    const size_t capacity_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<T> items_;
    bool busy_ = false;
    bool stop_ = false;
    std::exception_ptr failure_;
    std::unique_ptr<WorkerThread> thread_;  // last: stopped before the rest goes
};

// A piece's own numbers for the groups and materials its records name, to
// become the model's and the merge's when the piece is joined.
constexpr int32_t kInherited = -2;     // as the pieces before left it
constexpr int32_t kDefaultGroup = -1;  // the model's elements outside its groups
constexpr int32_t kNoMaterial = -1;

[[noreturn]] void Refuse(MergeErrorKind kind, const std::string& reason) {
    throw MergeError(kind, reason);
}

[[noreturn]] void NotFinite(std::string_view field) {
    Refuse(MergeErrorKind::Conversion,
           "\"" + MergeError::Shown(field) + "\" is not a finite number");
}

// The value as glTF's single precision holds it; refuses what it cannot.
float Single(double value, std::string_view field) {
    if (!std::isfinite(value)) {
        NotFinite(field);
    }
    if (std::fabs(value) > double{FLT_MAX}) {
        Refuse(MergeErrorKind::Conversion, "\"" + MergeError::Shown(field) +
                                               "\" is beyond 3.4e38, the largest number a "
                                               "glTF float holds");
    }
    return static_cast<float>(value);
}

// Refuses the first field that is not a number, for the message of a record
// whose numbers the grammar did not take.
void RefuseWhatIsNoNumber(std::span<const std::string_view> fields) {
    for (const std::string_view field : fields) {
        double value = 0;
        if (!ParseNumbers(std::span<const std::string_view>(&field, 1), &value, 1,
                          NumberField::Leading)) {
            NotFinite(field);
        }
    }
}

// Up to `count` numbers of a record into `out` as single precision; fields
// past them are left out, as readers leave them.
void Numbers(std::span<const std::string_view> fields, float* out, size_t count) {
    double values[3] = {0, 0, 0};
    const auto taken = fields.first(std::min(fields.size(), count));
    if (!ParseNumbers(taken, values, count, NumberField::Leading)) {
        RefuseWhatIsNoNumber(taken);
    }
    for (size_t i = 0; i < count; ++i) {
        out[i] = i < taken.size() ? Single(values[i], taken[i]) : 0.0F;
    }
}

void CheckCount(uint64_t count, const char* what) {
    if (count >= kNone) {
        Refuse(MergeErrorKind::Overflow,
               std::string("a glTF model holds fewer than 4294967295 ") + what);
    }
}

uint32_t Index(int64_t index) {
    return index == ::tessmoor::Corner::kNone ? kNone : static_cast<uint32_t>(index);
}

// The records of one stretch of a model in the writer's terms, its corners
// indexing the model's own records (the grammar resolved them).
class GltfPiece final : public LayoutPiece {
  public:
    struct Element {
        ElementKind kind;
        int32_t group;     // into groups, or kInherited, kDefaultGroup
        int32_t material;  // into materials, or kInherited, kNoMaterial
        size_t first;      // into corners
        size_t count;
    };

    GltfPiece(const ElementCounts& before, const StretchFacts& facts)
        : before_(before), records_(facts.records), noMaterial_(facts.noMaterial) {}

    void Record(const ResolvedRecord& record) override {
        Reserve();
        switch (record.kind) {
            case RecordKind::Position:
                Position(record.fields);
                break;
            case RecordKind::TextureCoordinate: {
                CheckCount(uint64_t(before_.textureCoordinates) + texcoords.size() / 2 + 1,
                           "texture coordinates");
                float uvw[3];
                Numbers(record.fields, uvw, 3);
                texcoords.insert(texcoords.end(), uvw, uvw + 2);
                break;
            }
            case RecordKind::Normal: {
                CheckCount(uint64_t(before_.normals) + normals.size() / 3 + 1, "normals");
                float xyz[3];
                Numbers(record.fields, xyz, 3);
                normals.insert(normals.end(), xyz, xyz + 3);
                break;
            }
            case RecordKind::Face:
            case RecordKind::Line:
            case RecordKind::Point:
                Add(record);
                break;
            case RecordKind::Group:
            case RecordKind::Object:
                group = GroupOf(record.fields);
                break;
            case RecordKind::Material:
                materialSeen_ = true;
                material = record.material.empty() ? kNoMaterial : MaterialOf(record.material);
                break;
            case RecordKind::ParameterVertex:
            case RecordKind::Smoothing:
            case RecordKind::Library:
            case RecordKind::Other:
                break;  // nothing of glTF's
        }
    }

    // A run of plain vertex records: numbers of the form exporters write are
    // read as they are scanned; any other record goes the way Record takes.
    void PlainRecords(std::string_view run) override {
        Reserve();
        const char* at = run.data();
        const char* const end = at + run.size();
        for (int64_t n = 1; at < end; ++n) {
            const char* const record = at;
            const size_t kind = at[1] == ' ' ? 0 : at[1] == 't' ? 1 : at[1] == 'n' ? 2 : 3;
            at += kind == 0 ? 2 : 3;
            double values[3];
            size_t count = 0;
            bool quick = kind < 3;
            for (;;) {
                const char* field = at;
                while (at < end && *at != ' ' && *at != '\n' && *at != '\r') {
                    ++at;
                }
                if (quick && count < 3) {
                    quick = ParsePlainDecimal(std::string_view(field, size_t(at - field)),
                                              values[count]);
                }
                ++count;
                if (at == end || *at != ' ') {
                    break;
                }
                ++at;
            }
            const char* const lineEnd = at;
            if (at < end) {
                at += *at == '\r' && at + 1 < end && at[1] == '\n' ? 2 : 1;
            }
            try {
                if (!quick || (kind == 0 && count != 3)) {
                    Slow(std::string_view(record, size_t(lineEnd - record)));
                } else if (kind == 0) {
                    CheckCount(uint64_t(before_.positions) + positions.size() / 3 + 1, "vertices");
                    for (const double value : values) {
                        positions.push_back(static_cast<float>(value));
                    }
                    if (!colours.empty()) {
                        colours.insert(colours.end(), 3, 1.0F);
                    }
                } else if (kind == 1) {
                    CheckCount(uint64_t(before_.textureCoordinates) + texcoords.size() / 2 + 1,
                               "texture coordinates");
                    texcoords.push_back(static_cast<float>(values[0]));
                    texcoords.push_back(count > 1 ? static_cast<float>(values[1]) : 0.0F);
                } else {
                    CheckCount(uint64_t(before_.normals) + normals.size() / 3 + 1, "normals");
                    for (size_t i = 0; i < 3; ++i) {
                        normals.push_back(i < count ? static_cast<float>(values[i]) : 0.0F);
                    }
                }
            } catch (MergeError& error) {
                error.SetRecord(n, std::string_view(record, size_t(lineEnd - record)));
                throw;
            }
        }
    }

    std::vector<float> positions;
    std::vector<float> colours;  // empty, or r g b of each of positions
    std::vector<float> texcoords;
    std::vector<float> normals;
    std::vector<Corner> corners;
    std::vector<Element> elements;
    std::vector<std::string> groups;     // the names its records give, each once
    std::vector<std::string> materials;  // the merged library's names, each once
    // What the piece leaves set for the next.
    int32_t group = kInherited;
    int32_t material = kInherited;

  private:
    // Room for the stretch's values, made on the worker that fills them:
    // the allocations (each a system call, for a stretch's megabyte) would
    // otherwise hold up the thread that hands the stretches out.
    void Reserve() {
        if (!reserved_) {
            reserved_ = true;
            positions.reserve(static_cast<size_t>(3 * records_.positions));
            texcoords.reserve(static_cast<size_t>(2 * records_.textureCoordinates));
            normals.reserve(static_cast<size_t>(3 * records_.normals));
        }
    }

    // A record of a plain run as Record reads it: its fields are split at
    // single blanks.
    void Slow(std::string_view text) {
        split_.clear();
        for (size_t at = 0; at <= text.size();) {
            const size_t blank = std::min(text.find(' ', at), text.size());
            split_.push_back(text.substr(at, blank - at));
            at = blank + 1;
        }
        ResolvedRecord record;
        record.keyword = split_[0];
        record.kind = keep::KindOf(record.keyword);
        record.text = text;
        record.fields = std::span<const std::string_view>(split_).subspan(1);
        Record(record);
    }

    void Position(std::span<const std::string_view> fields) {
        CheckCount(uint64_t(before_.positions) + positions.size() / 3 + 1, "vertices");
        PositionNumbers numbers;
        if (!ParsePosition(fields, numbers, NumberField::Leading)) {
            if (fields.size() < 3) {
                Refuse(MergeErrorKind::Conversion, "a vertex needs x, y and z");
            }
            // Five numbers, or more than six: readers take x y z and the
            // colour of the first six, the rest left out.
            const auto taken = fields.first(std::min<size_t>(fields.size(), 6));
            if (!ParsePosition(taken, numbers, NumberField::Leading)) {
                RefuseWhatIsNoNumber(taken);
                numbers.coloured = false;
                ParsePosition(taken.first(3), numbers, NumberField::Leading);
            }
        }
        positions.push_back(Single(numbers.x, fields[0]));
        positions.push_back(Single(numbers.y, fields[1]));
        positions.push_back(Single(numbers.z, fields[2]));
        if (numbers.coloured || !colours.empty()) {
            // Vertices before the first with a colour are white.
            colours.resize(positions.size() - 3, 1.0F);
            if (numbers.coloured) {
                colours.push_back(Single(numbers.r, fields[3]));
                colours.push_back(Single(numbers.g, fields[4]));
                colours.push_back(Single(numbers.b, fields[5]));
            } else {
                colours.insert(colours.end(), 3, 1.0F);
            }
        }
    }

    void Add(const ResolvedRecord& record) {
        if (!elementSeen_) {
            elementSeen_ = true;
            // What an earlier model left set does not reach this one.
            if (!materialSeen_ && !noMaterial_.empty()) {
                material = MaterialOf(noMaterial_);
            }
        }
        const ElementKind kind = record.kind == RecordKind::Face   ? ElementKind::Face
                                 : record.kind == RecordKind::Line ? ElementKind::Line
                                                                   : ElementKind::Point;
        const size_t first = corners.size();
        for (const ::tessmoor::Corner& corner : record.corners) {
            corners.push_back(
                {Index(corner.position), Index(corner.textureCoordinate), Index(corner.normal)});
        }
        elements.push_back({kind, group, material, first, record.corners.size()});
    }

    int32_t GroupOf(std::span<const std::string_view> fields) {
        if (fields.empty()) {
            return kDefaultGroup;
        }
        std::string name(fields[0]);
        for (size_t i = 1; i < fields.size(); ++i) {
            name += ' ';
            name += fields[i];
        }
        return Named(groups, name);
    }

    int32_t MaterialOf(std::string_view name) { return Named(materials, name); }

    // A piece holds few names: a search beats a table.
    static int32_t Named(std::vector<std::string>& names, std::string_view name) {
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) {
                return static_cast<int32_t>(i);
            }
        }
        names.emplace_back(name);
        return static_cast<int32_t>(names.size() - 1);
    }

    const ElementCounts before_;
    const ElementCounts records_;  // the stretch's, by kind
    bool reserved_ = false;
    const std::string noMaterial_;
    std::vector<std::string_view> split_;
    bool elementSeen_ = false;
    bool materialSeen_ = false;
};

// Moves a piece's values onto the model's: a model of one piece costs no
// copy, unless the model's room (taken over from an earlier one) holds it.
template <class T>
void Append(std::vector<T>& to, std::vector<T>& from) {
    if (to.empty() && to.capacity() < from.size()) {
        to = std::move(from);
    } else {
        to.insert(to.end(), from.begin(), from.end());
    }
    from = std::vector<T>();
}

// A piece as it was joined: its values, moved out of it, with the model's
// numbers for the groups and materials it names and what the pieces before
// it left set.
struct JoinedPiece {
    std::vector<float> positions;
    std::vector<float> colours;
    std::vector<float> texcoords;
    std::vector<float> normals;
    std::vector<Corner> corners;
    std::vector<GltfPiece::Element> elements;
    std::vector<uint32_t> groups;
    std::vector<int32_t> materials;
    uint32_t groupBefore = 0;
    int32_t materialBefore = -1;
};

// The bytes of a piece's values.
uint64_t BytesOf(const JoinedPiece& piece) {
    return (piece.positions.size() + piece.colours.size() + piece.texcoords.size() +
            piece.normals.size()) *
               sizeof(float) +
           piece.corners.size() * sizeof(Corner) +
           piece.elements.size() * sizeof(GltfPiece::Element);
}

// Pieces of one model put together onto `model`, in order, each let go once
// it is copied. `whole`: they are all of the model's, so that each vector
// takes its size at once (grown by doubling, it would take up to twice the
// room, and its copies as long again).
void PutTogether(std::vector<JoinedPiece>& pieces, SourceModel& model, bool whole) {
    size_t positions = 0, texcoords = 0, normals = 0, corners = 0, elements = 0;
    bool coloured = false;
    for (const JoinedPiece& piece : pieces) {
        positions += piece.positions.size();
        texcoords += piece.texcoords.size();
        normals += piece.normals.size();
        corners += piece.corners.size();
        elements += piece.elements.size();
        coloured = coloured || !piece.colours.empty();
    }
    if (whole) {
        model.positions.reserve(positions);
        model.colours.reserve(coloured ? positions : 0);
        model.texcoords.reserve(texcoords);
        model.normals.reserve(normals);
        model.corners.reserve(corners);
        model.elements.reserve(elements);
    }
    for (JoinedPiece& piece : pieces) {
        const size_t cornerStart = model.corners.size();
        if (!piece.colours.empty()) {
            model.colours.resize(model.positions.size(), 1.0F);
            Append(model.colours, piece.colours);
        } else if (!model.colours.empty()) {
            model.colours.resize(model.positions.size() + piece.positions.size(), 1.0F);
        }
        Append(model.positions, piece.positions);
        Append(model.texcoords, piece.texcoords);
        Append(model.normals, piece.normals);
        Append(model.corners, piece.corners);
        for (const GltfPiece::Element& element : piece.elements) {
            const uint32_t group = element.group == kInherited ? piece.groupBefore
                                   : element.group == kDefaultGroup
                                       ? 0
                                       : piece.groups[size_t(element.group)];
            const int32_t material = element.material == kInherited ? piece.materialBefore
                                     : element.material == kNoMaterial
                                         ? -1
                                         : piece.materials[size_t(element.material)];
            model.elements.push_back({element.kind, group, material,
                                      static_cast<uint32_t>(cornerStart + element.first),
                                      static_cast<uint32_t>(element.count)});
        }
        piece = JoinedPiece();
    }
    pieces.clear();
}

}  // namespace

// A model as its pieces were joined, on its way to a preparer: its pieces,
// or, for a model past the room of models in flight, the model they were
// put together into as they were joined, so that a large model is never
// held twice.
struct GatheredModel {
    std::string name;
    std::vector<std::string> groups{std::string()};
    std::vector<JoinedPiece> pieces;
    std::optional<SourceModel> whole;
    uint64_t bytes = 0;
};

// One model on its way to the writer: prepared on a thread of its own, then
// added in list order.
struct ModelInFlight {
    uint64_t bytes = 0;  // of the model's values, as gathered
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    std::exception_ptr failure;
    PreparedModel prepared;
};

struct ModelToPrepare {
    std::unique_ptr<GatheredModel> model;
    std::shared_ptr<ModelInFlight> flight;
};

class ModelHandoff {
  public:
    // Models are prepared on `preparers` threads at once (the corners and
    // triangles are most of the writer's work) and added in list order on
    // one more.
    ModelHandoff(Writer& writer, std::function<SourceModel()> spare,
                 std::function<void(SourceModel&&)> recycle, size_t preparers, uint64_t room)
        : room_(room),
          adding_(
              [this, &writer](std::shared_ptr<ModelInFlight>& flight) {
                  {
                      std::unique_lock<std::mutex> lock(flight->mutex);
                      flight->ready.wait(lock, [&] { return flight->done; });
                  }
                  try {
                      if (flight->failure) {
                          std::rethrow_exception(flight->failure);
                      }
                      writer.Add(flight->prepared);
                  } catch (...) {
                      Release(0, true);
                      throw;
                  }
                  const uint64_t bytes = flight->bytes;
                  flight.reset();
                  Release(bytes, false);
              },
              preparers + 1) {
        for (size_t i = 0; i < preparers; ++i) {
            preparing_.push_back(std::make_unique<Handoff<ModelToPrepare>>(
                [spare, recycle](ModelToPrepare& item) {
                    ModelInFlight& flight = *item.flight;
                    std::exception_ptr failure;
                    PreparedModel prepared;
                    SourceModel model = item.model->whole ? std::move(*item.model->whole) : spare();
                    try {
                        model.name = std::move(item.model->name);
                        model.groups = std::move(item.model->groups);
                        PutTogether(item.model->pieces, model, true);
                        item.model.reset();
                        prepared = Writer::Prepare(model);
                    } catch (...) {
                        failure = std::current_exception();
                    }
                    recycle(std::move(model));
                    {
                        std::lock_guard<std::mutex> lock(flight.mutex);
                        flight.prepared = std::move(prepared);
                        flight.failure = failure;
                        flight.done = true;
                    }
                    flight.ready.notify_all();
                },
                1));
        }
    }

    // In list order, to the preparers in turn; waits while the next one is
    // busy. (The preparer first: where no thread could be started, the
    // adding is done in its Push, and the model must be prepared by then.)
    // A model larger than the room left waits until the models in flight
    // are added, so that large models are prepared one at a time.
    void Push(std::unique_ptr<GatheredModel> model) {
        auto flight = std::make_shared<ModelInFlight>();
        flight->bytes = model->bytes;
        {
            std::unique_lock<std::mutex> lock(budgetMutex_);
            budgetFreed_.wait(lock, [&] {
                return failed_ || inFlight_ == 0 || inFlightBytes_ + flight->bytes <= room_;
            });
            ++inFlight_;
            inFlightBytes_ += flight->bytes;
        }
        preparing_[next_++ % preparing_.size()]->Push({std::move(model), flight});
        adding_.Push(std::move(flight));
    }

    void Finish() {
        for (const auto& preparing : preparing_) {
            preparing->Finish();
        }
        adding_.Finish();
    }

  private:
    // A model is added (or the adding failed, which frees every wait).
    void Release(uint64_t bytes, bool failed) {
        {
            std::lock_guard<std::mutex> lock(budgetMutex_);
            failed_ = failed_ || failed;
            if (!failed) {
                --inFlight_;
                inFlightBytes_ -= bytes;
            }
        }
        budgetFreed_.notify_all();
    }

    const uint64_t room_;
    std::mutex budgetMutex_;
    std::condition_variable budgetFreed_;
    size_t inFlight_ = 0;
    uint64_t inFlightBytes_ = 0;
    bool failed_ = false;
    // The adding thread may wait on what the preparers make: it is stopped
    // first (members go in the reverse order).
    std::vector<std::unique_ptr<Handoff<ModelToPrepare>>> preparing_;
    Handoff<std::shared_ptr<ModelInFlight>> adding_;
    size_t next_ = 0;
};

// Three preparers keep the writer's side ahead of the merge's reading (with
// two, the reading waited for one to be free at most models' ends); each
// more may hold one more model in memory (within ModelHandoff's room).
constexpr size_t kPreparers = 3;

GltfLayout::GltfLayout(Writer& writer, uint64_t room)
    : room_(room),
      models_(std::make_unique<ModelHandoff>(
          writer, [this] { return Spare(); },
          [this](SourceModel&& model) { Recycle(std::move(model)); }, kPreparers, room)) {}

GltfLayout::~GltfLayout() = default;

std::unique_ptr<LayoutPiece> GltfLayout::NewPieceFor(const LayoutModel& /*model*/,
                                                     const ElementCounts& before,
                                                     const StretchFacts& facts) {
    return std::make_unique<GltfPiece>(before, facts);
}

void GltfLayout::BeginModel(const LayoutModel& model, LayoutOutput& /*output*/) {
    model_ = std::make_unique<GatheredModel>();
    model_->name = std::string(model.name);
    path_ = std::string(model.path);
    groupOf_.clear();
    group_ = 0;
    material_ = -1;
    corners_ = 0;
}

void GltfLayout::JoinPiece(LayoutPiece& joined, LayoutOutput& /*output*/) {
    auto& piece = static_cast<GltfPiece&>(joined);
    if (uint64_t{corners_} + piece.corners.size() >= kNone) {
        MergeError error(MergeErrorKind::Overflow,
                         "a glTF model holds fewer than 4294967295 corners");
        error.SetFile(path_);
        throw error;
    }
    corners_ += piece.corners.size();
    JoinedPiece& kept = model_->pieces.emplace_back();
    for (const std::string& name : piece.groups) {
        kept.groups.push_back(GroupOf(name));
    }
    for (const std::string& name : piece.materials) {
        kept.materials.push_back(MaterialOf(name));
    }
    kept.groupBefore = group_;
    kept.materialBefore = material_;
    if (piece.group != kInherited) {
        group_ = piece.group == kDefaultGroup ? 0 : kept.groups[size_t(piece.group)];
    }
    if (piece.material != kInherited) {
        material_ = piece.material == kNoMaterial ? -1 : kept.materials[size_t(piece.material)];
    }
    kept.positions = std::move(piece.positions);
    kept.colours = std::move(piece.colours);
    kept.texcoords = std::move(piece.texcoords);
    kept.normals = std::move(piece.normals);
    kept.corners = std::move(piece.corners);
    kept.elements = std::move(piece.elements);
    model_->bytes += BytesOf(kept);
    if (model_->bytes > room_) {
        if (!model_->whole) {
            model_->whole.emplace();
        }
        PutTogether(model_->pieces, *model_->whole, false);
    }
}

void GltfLayout::EndModel(const LayoutModel& /*model*/, const ElementCounts& /*records*/,
                          LayoutOutput& /*output*/) {
    models_->Push(std::move(model_));
}

std::vector<SideFile> GltfLayout::Finish(LayoutOutput& /*output*/) {
    models_->Finish();
    return {};
}

void GltfLayout::Drain() {
    models_->Finish();
}

SourceModel GltfLayout::Spare() {
    std::lock_guard<std::mutex> lock(spareMutex_);
    SourceModel model = spare_ ? std::move(*spare_) : SourceModel();
    spare_.reset();
    return model;
}

void GltfLayout::Recycle(SourceModel&& model) {
    const uint64_t room = (model.positions.capacity() + model.colours.capacity() +
                           model.texcoords.capacity() + model.normals.capacity()) *
                              sizeof(float) +
                          model.corners.capacity() * sizeof(Corner) +
                          model.elements.capacity() * sizeof(Element);
    if (room > room_) {
        return;  // a large model's room goes back at once
    }
    model.name.clear();
    model.positions.clear();
    model.colours.clear();
    model.texcoords.clear();
    model.normals.clear();
    model.corners.clear();
    model.elements.clear();
    model.groups.assign(1, std::string());
    std::lock_guard<std::mutex> lock(spareMutex_);
    spare_ = std::move(model);
}

uint32_t GltfLayout::GroupOf(const std::string& name) {
    const auto [found, added] = groupOf_.try_emplace(name, 0);
    if (added) {
        found->second = static_cast<uint32_t>(model_->groups.size());
        model_->groups.push_back(name);
    }
    return found->second;
}

int32_t GltfLayout::MaterialOf(const std::string& name) {
    const auto [found, added] = materialOf_.try_emplace(name, 0);
    if (added) {
        found->second = static_cast<int32_t>(materialNames_.size());
        materialNames_.push_back(name);
    }
    return found->second;
}

}  // namespace tessmoor::gltf
