// SPDX-License-Identifier: MIT
#include "LayoutMerge.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <unordered_map>

#include "KeepAllRecords.h"
#include "MergeInternals.h"
#include "StagedWorkers.h"

namespace tessmoor {

// How the work flows. The calling thread reads each model into chunks of
// about options.chunkBytes, cut after a record's end (a line end that no
// backslash continues), so that every chunk holds whole records. A worker
// counts a chunk's records of each kind and notes its "mtllib" and "usemtl"
// records; the calling thread then gives the chunks, in order, their running
// counts and line numbers, reads the libraries, decides the material names
// and asks the layout for the chunk's piece; a worker resolves the chunk's
// records and hands them to the piece; the calling thread joins the filled
// pieces in order and stops at the first failure in list and line order.
// Memory stays bounded by the chunks in flight and what the layout holds.
// In the line form (LayoutMerge.h) the same flow counts and lays out lines,
// every line a record, and reads no library.

namespace {

using namespace keep;

constexpr size_t kInFlightBytes = size_t{64} << 20;
// A record that a layout gets is held whole, up to this length: no reader of
// models takes a record near it, and one past it would cost its length again
// and more in memory, for nothing a reader could use. A record that no layout
// gets is read past, however long.
constexpr size_t kLongestRecord = size_t{128} << 20;
constexpr std::string_view kTooLong =
    "its next record is longer than 128 MB, more than readers of models take";
// Chunks this small (or below a quarter of the chunk size) go through the
// stages of the line form in batches of many models' chunks (up to a quarter
// of the chunk size); a batch, or another form's chunk, this small is counted
// and laid out on the calling thread: a small model costs less to lay out
// than to hand to a worker.
constexpr size_t kSmallChunk = 4096;
// The most chunks in one batch.
constexpr size_t kBatched = 256;
// The batches' texts kept to use again.
constexpr size_t kSpareTexts = 8;
// The chunks kept to use again: a batch's worth.
constexpr size_t kSpareChunks = kBatched;

// Bytes of input: a buffer whose growth leaves the bytes it adds as they are,
// for a read to fill; or bytes that another holds (Borrow).
class Bytes {
  public:
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    char* data() { return at_; }
    const char* data() const { return at_; }
    void clear() { size_ = 0; }
    void resize(size_t size) {
        if (size > capacity_) {
            Grow(size);
        }
        size_ = size;
    }
    // Leaves out the first `count` bytes.
    void erase(size_t count) {
        std::memmove(at_, at_ + count, size_ - count);
        size_ -= count;
    }
    void append(std::string_view bytes) {
        if (bytes.empty()) {
            return;  // an empty buffer may have no storage to copy to
        }
        const size_t before = size_;
        resize(before + bytes.size());
        std::memcpy(at_ + before, bytes.data(), bytes.size());
    }
    // Takes `buffer` of `capacity` bytes as its empty storage.
    void Adopt(std::unique_ptr<char[]> buffer, size_t capacity) {
        data_ = std::move(buffer);
        at_ = data_.get();
        capacity_ = capacity;
        size_ = 0;
    }
    std::unique_ptr<char[]> Release() {
        capacity_ = size_ = 0;
        at_ = nullptr;
        return std::move(data_);
    }
    // Holds the `size` bytes at `bytes`, which their owner keeps as long as
    // this is used; growing copies them into storage of its own.
    void Borrow(char* bytes, size_t size) {
        data_.reset();
        at_ = bytes;
        capacity_ = 0;
        size_ = size;
    }

  private:
    void Grow(size_t size) {
        // Doubling stops short of twice the longest record held: a buffer
        // holds that and a read more.
        const size_t capacity =
            std::max(size, std::min(capacity_ * 2, kLongestRecord + (size_t{8} << 20)));
        auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
        if (size_ > 0) {
            std::memcpy(bigger.get(), at_, size_);
        }
        data_ = std::move(bigger);
        at_ = data_.get();
        capacity_ = capacity;
    }

    std::unique_ptr<char[]> data_;
    char* at_ = nullptr;  // data_'s bytes, or those borrowed
    size_t size_ = 0;
    size_t capacity_ = 0;
};

struct Chunk {
    int32_t model = 0;
    bool first = false;          // the model's first chunk
    bool last = false;           // the model's last chunk
    bool starting = false;       // tell ModelStarting (the path was obtained)
    bool opened = false;         // tell ModelOpened (the model is open)
    Bytes bytes;                 // whole records
    size_t inFlight = 0;         // its bytes while it counts against windowBytes_
    int64_t consumed = 0;        // the model's bytes consumed after the chunk
    std::exception_ptr failure;  // the path, the open, or a record of the chunk
    bool readFailed = false;     // the read after the chunk's records failed
    std::string readFailure;
    bool notText = false;  // the read found the bytes are no text

    // Counted by a worker.
    Counts counts{};
    int64_t lines = 0;
    bool smoothing = false;       // an "s" record
    bool materialRecord = false;  // a "usemtl" record
    bool element = false;         // an "f", "l" or "p" record
    bool bareElement = false;     // one before any "usemtl" record of the chunk
    int64_t faces = 0;            // "f" records
    struct Reference {
        bool library;  // mtllib, else usemtl
        std::string names;
        int64_t line;
    };
    std::vector<Reference> materials;
    LineStretch stretch;  // the line form's count

    // Given in order by the calling thread.
    Counts read{};    // the model's records of each kind before the chunk
    Counts offset{};  // those of all earlier models
    int64_t lineBase = 0;
    // The merged name of each "usemtl" record, in order: one name may stand
    // for two materials, before and after a library that defines it.
    std::vector<std::string> names;
    std::unique_ptr<LayoutPiece> piece;
    const std::string* path = nullptr;  // the model's, given with the running sums
};

// Chunks that go through the stages together: one chunk, or the chunks of
// many small models, which would cost more to hand to a worker one by one
// than to lay out.
struct Batch {
    std::vector<std::unique_ptr<Chunk>> chunks;
    size_t bytes = 0;
    // The bytes of its small models, one after another, which their chunks
    // borrow: one buffer a batch, not one a model.
    std::unique_ptr<char[]> text;
    size_t textSize = 0;
};

struct Model {
    std::string path;
    LayoutModel info;
    ElementCounts records;  // once its last chunk is counted
    int64_t faces = 0;      // its "f" records, once its last chunk is counted
};

ElementCounts Elements(const Counts& counts) {
    return {counts[kVertex], counts[kTexture], counts[kNormal], counts[kParameter]};
}

// The keyword of a record: its first field.
inline std::string_view Keyword(std::string_view record) {
    size_t at = 0;
    while (at < record.size() && IsBlank(record[at])) {
        ++at;
    }
    size_t end = at;
    while (end < record.size() && !IsBlank(record[end])) {
        ++end;
    }
    return record.substr(at, end - at);
}

// Counts one record of a chunk, the `line`-th from the chunk's start.
[[gnu::always_inline]] inline void CountRecord(Chunk& chunk, std::string_view record,
                                               int64_t line) {
    // Vertices and faces first, by their first bytes: most records are.
    const size_t size = record.size();
    if (size > 0 && (record[0] == 'v' || record[0] == 'f')) {
        const bool one = size == 1 || IsBlank(record[1]);
        if (one && record[0] == 'v') {
            ++chunk.counts[kVertex];
            return;
        }
        if (one) {
            chunk.bareElement = chunk.bareElement || !chunk.materialRecord;
            chunk.element = true;
            ++chunk.faces;
            return;
        }
    }
    const std::string_view keyword = Keyword(record);
    if (keyword.size() == 1) {
        switch (keyword[0]) {
            case 'v':
                ++chunk.counts[kVertex];
                break;
            case 's':
                chunk.smoothing = true;
                break;
            case 'f':
            case 'l':
            case 'p':
                chunk.bareElement = chunk.bareElement || !chunk.materialRecord;
                chunk.element = true;
                chunk.faces += keyword[0] == 'f';
                break;
            default:
                break;
        }
    } else if (keyword.size() == 2 && keyword[0] == 'v') {
        const size_t kind = keyword[1] == 't'   ? kTexture
                            : keyword[1] == 'n' ? kNormal
                            : keyword[1] == 'p' ? kParameter
                                                : kElements;
        if (kind < kElements) {
            ++chunk.counts[kind];
        }
    } else if (keyword == "mtllib" || keyword == "usemtl") {
        chunk.materialRecord = chunk.materialRecord || keyword[0] == 'u';
        const std::string_view names = RestAfterKeyword(record);
        // A nameless material is one too: it is given a name.
        if (!names.empty() || keyword[0] == 'u') {
            chunk.materials.push_back({keyword[0] == 'm', std::string(names), line});
        }
    }
}

void CountRecords(Chunk& chunk) {
    const char* const begin = chunk.bytes.data();
    const char* const end = begin + chunk.bytes.size();
    const auto count = [&](std::string_view record, int64_t line) __attribute__((always_inline)) {
        CountRecord(chunk, record, line);
    };
    if (ForEachUncontinuedLine(begin, end, chunk.lines, count)) {
        return;
    }
    // A continued line: counted again record by record.
    chunk.counts = Counts{};
    chunk.smoothing = chunk.materialRecord = chunk.element = chunk.bareElement = false;
    chunk.faces = 0;
    chunk.materials.clear();
    std::string joined;
    chunk.lines = ForEachRecord(begin, end, joined, count);
}

// What a layout asks of the grammar.
struct RecordNeeds {
    bool fields = true;         // every record's fields split
    bool elementFields = true;  // those of faces, lines and points
    bool plainRuns = false;     // runs of plain vertex records at once
};

RecordNeeds NeedsOf(const Layout& layout) {
    return {layout.WantsFields(), layout.WantsElementFields(), layout.WritesPlainRecords()};
}

// Hands a record to the piece; a refusal names the record and its file.
void Hand(LayoutPiece& piece, const ResolvedRecord& record, const std::string& path) {
    try {
        piece.Record(record);
    } catch (MergeError& error) {
        error.SetRecord(record.line, record.text);
        error.SetFile(path);
        throw;
    }
}

// Resolves a chunk's records and hands them to its piece, on whichever
// thread.
void LayOutRecords(Chunk& chunk, const std::string& path, const RecordNeeds& needs) {
    LayoutPiece& piece = *chunk.piece;
    Counts read = chunk.read;
    std::vector<std::string_view> split;
    std::vector<Corner> corners;
    std::string joined;
    size_t material = 0;
    const char* at = chunk.bytes.data();
    const char* const end = at + chunk.bytes.size();
    int64_t lines = 0;
    while (at < end) {
        if (needs.plainRuns) {
            // Most records of a model are vertices that are written as they are.
            const int64_t before = lines;
            const char* const stop = PlainRecordsEnd(at, end, read, lines);
            if (stop != at) {
                try {
                    piece.PlainRecords(std::string_view(at, static_cast<size_t>(stop - at)));
                } catch (MergeError& error) {
                    // The piece numbers the run's records from 1; each is one line.
                    std::string_view record(at, static_cast<size_t>(stop - at));
                    for (int64_t n = 1; n < error.Line() && !record.empty(); ++n) {
                        const size_t lineEnd =
                            std::min(record.find_first_of("\r\n"), record.size());
                        const bool crLf = lineEnd + 1 < record.size() && record[lineEnd] == '\r' &&
                                          record[lineEnd + 1] == '\n';
                        record.remove_prefix(std::min(record.size(), lineEnd + (crLf ? 2 : 1)));
                    }
                    record = record.substr(0, record.find_first_of("\r\n"));
                    error.SetRecord(chunk.lineBase + before + error.Line(), record);
                    error.SetFile(path);
                    throw;
                }
                at = stop;
                continue;
            }
        }
        if (!needs.elementFields && end - at > 2 && (*at == 'f' || *at == 'l' || *at == 'p') &&
            IsBlank(at[1])) {
            // A face, line or point of one line, resolved as it is scanned.
            const RecordKind kind = KindOf(std::string_view(at, 1));
            if (const char* const stop = ResolveCornersOfLine(kind, at + 1, end, read, corners)) {
                ResolvedRecord record;
                record.kind = kind;
                record.line = chunk.lineBase + lines + 1;
                record.text = std::string_view(at, static_cast<size_t>(stop - at));
                record.keyword = record.text.substr(0, 1);
                record.corners = corners;
                Hand(piece, record, path);
                ++lines;
                at = stop + (*stop == '\r' && stop + 1 < end && stop[1] == '\n' ? 2 : 1);
                continue;
            }
        }
        const int64_t line = lines;
        std::string_view text;
        at = CutRecord(at, end, joined, text, lines);
        const std::string_view keyword = Keyword(text);
        if (keyword.empty() || keyword[0] == '#') {
            continue;
        }
        ResolvedRecord record;
        record.line = chunk.lineBase + line + 1;
        record.text = text;
        record.keyword = keyword;
        const auto withFields = [&] {
            SplitFields(text, split);
            record.fields = std::span<const std::string_view>(split).subspan(1);
        };
        try {
            const RecordKind kind = KindOf(keyword);
            record.kind = kind;
            switch (kind) {
                case RecordKind::Position:
                case RecordKind::TextureCoordinate:
                case RecordKind::Normal:
                case RecordKind::ParameterVertex:
                    ++read[ElementOf(kind)];
                    if (needs.fields) {
                        withFields();
                    }
                    break;
                case RecordKind::Face:
                case RecordKind::Line:
                case RecordKind::Point: {
                    // The common forms in one scan; the fields where they are
                    // asked for, or to tell what is wrong.
                    const size_t after =
                        static_cast<size_t>(keyword.data() - text.data()) + keyword.size();
                    if (needs.elementFields) {
                        withFields();
                    }
                    if (!ResolveCornersInText(kind, text.substr(after), read, corners)) {
                        if (!needs.elementFields) {
                            withFields();
                        }
                        ResolveCorners(kind, record.fields, read, corners);
                    }
                    record.corners = corners;
                    break;
                }
                case RecordKind::Group:
                case RecordKind::Object:
                    withFields();
                    record.rest = RestAfterKeyword(text);
                    break;
                case RecordKind::Material:
                    record.rest = RestAfterKeyword(text);
                    record.material = chunk.names.at(material++);
                    break;
                case RecordKind::Library:
                    record.rest = RestAfterKeyword(text);
                    break;
                case RecordKind::Smoothing:
                case RecordKind::Other:
                    if (IsFreeFormWithReferences(keyword)) {
                        throw MergeError(
                            MergeErrorKind::Conversion,
                            "free-form curves and surfaces (\"" + MergeError::Shown(keyword) +
                                "\" records) hold references that cannot be renumbered; "
                                "export the model as polygons");
                    }
                    if (needs.fields) {
                        withFields();
                    }
                    break;
            }
            piece.Record(record);
        } catch (MergeError& error) {
            error.SetRecord(record.line, text);
            error.SetFile(path);
            throw;
        }
    }
}

// The line form's kinds: a vertex begins "v ", a face "f ".
char LineKind(std::string_view text) {
    return text.size() >= 2 && text[1] == ' ' && (text[0] == 'v' || text[0] == 'f') ? text[0]
                                                                                    : '\0';
}

void CountLines(Chunk& chunk) {
    LineStretch& s = chunk.stretch;
    ForEachUncontinuedLine<Continued::No>(
        chunk.bytes.data(), chunk.bytes.data() + chunk.bytes.size(), chunk.lines,
        [&](std::string_view text, int64_t line) {
            const char kind = LineKind(text);
            if (kind == 'v') {
                ++s.vertices;
                s.vertexBytes += text.size();
                s.firstVertex = s.firstVertex < 0 ? line : s.firstVertex;
                s.lastVertex = line;
            } else if (kind == 'f') {
                ++s.faces;
                s.faceBytes += text.size();
                s.firstFace = s.firstFace < 0 ? line : s.firstFace;
                s.lastFace = line;
            }
        });
    chunk.counts[kVertex] = s.vertices;
    chunk.faces = s.faces;
    chunk.element = s.faces > 0;
}

void LayOutLines(Chunk& chunk, const std::string& path) {
    auto& piece = static_cast<LinePiece&>(*chunk.piece);
    ResolvedRecord record;
    int64_t lines = 0;
    ForEachUncontinuedLine<Continued::No>(
        chunk.bytes.data(), chunk.bytes.data() + chunk.bytes.size(), lines,
        [&](std::string_view text, int64_t line) {
            const char kind = LineKind(text);
            if (kind == '\0') {
                return;
            }
            record.kind = kind == 'v' ? RecordKind::Position : RecordKind::Face;
            record.line = chunk.lineBase + line + 1;
            record.text = text;
            try {
                piece.Record(record);
            } catch (MergeError& error) {
                error.SetRecord(record.line, text);
                error.SetFile(path);
                throw;
            }
        });
    piece.EndOfStretch();
}

// The jobs of a chunk, on whichever thread: any failure, running out of
// memory included, is the chunk's, raised where the chunks are put together
// in order; a chunk that failed is not laid out.
void Count(Chunk& chunk, bool lines) {
    try {
        if (lines) {
            CountLines(chunk);
        } else {
            CountRecords(chunk);
        }
    } catch (...) {
        chunk.failure = std::current_exception();
    }
}

void LayOut(Chunk& chunk, const std::string& path, const RecordNeeds& needs, bool lines) {
    if (chunk.failure || !chunk.piece) {
        return;
    }
    try {
        if (lines) {
            LayOutLines(chunk, path);
        } else {
            LayOutRecords(chunk, path, needs);
        }
    } catch (...) {
        chunk.failure = std::current_exception();
    }
}

class LayoutMerge {
  public:
    LayoutMerge(int32_t modelCount, const PathSource& pathSource, MergeObserver& observer,
                Layout& layout, LayoutOutput& output, SourceOpener& opener,
                const MergeOptions& options, MergedLibrary& library, bool namesLibrary,
                LineLayout* lines = nullptr)
        : modelCount_(modelCount),
          pathSource_(pathSource),
          observer_(observer),
          opener_(opener),
          // The line form's tests cut models into chunks of a couple of
          // bytes, so that their ends fall everywhere.
          chunk_(std::max<size_t>(options.chunkBytes, lines != nullptr ? 2 : 16)),
          library_(library),
          layout_(layout),
          output_(output),
          namesLibrary_(namesLibrary),
          needs_(NeedsOf(layout)),
          lines_(lines),
          continued_(lines != nullptr ? Continued::No : Continued::Yes),
          chunks_(WorkersFor(options)),
          window_(lines != nullptr
                      // As much as keeps the workers busy: a small machine's
                      // memory holds it.
                      ? std::max<size_t>(
                            2, std::min<size_t>(4 * static_cast<size_t>(WorkersFor(options)),
                                                kInFlightBytes / chunk_))
                      : std::max<size_t>(4, kInFlightBytes / chunk_)),
          // Keeping everything's chunks in flight are bounded by their bytes
          // too: four chunks a worker keep the workers busy, and each chunk
          // read past them would take a fresh buffer whose pages fault in,
          // where a chunk put together hands its buffer on. Many small
          // models' chunks still fit.
          windowBytes_(lines != nullptr
                           ? SIZE_MAX
                           : std::max<size_t>(4, 4 * static_cast<size_t>(WorkersFor(options))) *
                                 chunk_),
          small_(std::min(kSmallChunk, chunk_ / 4)),
          batch_(std::max(small_, chunk_ / 4)),
          // Keeping everything hands a small model's chunk to a worker, where
          // its records cost more than the hand-over; one model a hand-over
          // left the workers waking more often than working.
          batched_(lines != nullptr ? small_ : std::max(small_, batch_ / 4)) {}

    std::vector<SideFile> Run() {
        for (;;) {
            // One chunk read at a time, so that counted chunks go on to be
            // laid out while the next is read.
            bool moved = false;
            if (!doneReading_ && chunks_.size() < window_ && flightBytes_ < windowBytes_) {
                if (std::unique_ptr<Chunk> chunk = ReadChunk()) {
                    chunk->inFlight = chunk->bytes.size();
                    flightBytes_ += chunk->inFlight;
                    if (!Gather(std::move(chunk))) {
                        continue;  // nothing new for the stages: read on
                    }
                    moved = true;
                }
            }
            if (doneReading_) {
                Submit();
            }
            if (chunks_.empty() && doneReading_) {
                break;
            }
            moved = chunks_.Step(
                        [this](Batch& b) {
                            previous_ = nullptr;
                            for (const std::unique_ptr<Chunk>& c : b.chunks) {
                                c->path = &ModelOf(*c).path;
                                Sum(*c);
                            }
                        },
                        [this](Batch& b) {
                            for (const std::unique_ptr<Chunk>& c : b.chunks) {
                                LayOut(*c, *c->path, needs_, lines_ != nullptr);
                            }
                        },
                        [this](const Batch& b) { return b.bytes < small_; },
                        [this](Batch& b) {
                            for (std::unique_ptr<Chunk>& c : b.chunks) {
                                PutTogether(*c);
                                Recycle(std::move(c));
                            }
                            if (b.text && spareText_.size() < kSpareTexts) {
                                spareText_.push_back(std::move(b.text));
                            }
                        }) ||
                    moved;
            if (!moved) {
                chunks_.Wait();
            }
        }
        if (needsDefault_) {
            library_.Finish();
        }
        return layout_.Finish(output_);
    }

  private:
    // Chunks of small models wait to go together; any other goes alone,
    // after those waiting.
    // True when a batch was handed out.
    bool Gather(std::unique_ptr<Chunk> chunk) {
        const size_t size = chunk->bytes.size();
        // Keeping everything's pieces of the smallest models cost more on a
        // worker than on the calling thread: each goes alone (and stays here).
        const bool alone = size >= batched_ || (lines_ == nullptr && size < small_);
        if (alone) {
            Submit();
            gathered_ = std::make_unique<Batch>();
        }
        if (!gathered_) {
            gathered_ = std::make_unique<Batch>();
        }
        gathered_->bytes += size;
        gathered_->chunks.push_back(std::move(chunk));
        if (alone || gathered_->bytes >= batch_ || gathered_->chunks.size() >= kBatched) {
            Submit();
            return true;
        }
        return false;
    }

    void Submit() {
        if (!gathered_ || gathered_->chunks.empty()) {
            return;
        }
        const bool here = gathered_->bytes < small_;
        chunks_.Add(
            std::move(gathered_),
            [this](Batch& b) {
                for (const std::unique_ptr<Chunk>& c : b.chunks) {
                    Count(*c, lines_ != nullptr);
                }
            },
            here);
    }

    // The next chunk of input, nullptr when every model is read.
    std::unique_ptr<Chunk> ReadChunk() {
        if (!reader_ && !Open()) {
            return std::move(failed_);
        }
        std::unique_ptr<Chunk> chunk = NewChunk();
        chunk->model = model_;
        chunk->first = first_;
        chunk->starting = chunk->opened = first_;
        first_ = false;
        try {
            for (;;) {
                if (!atEnd_ && (carry_.size() < chunk_ || grow_)) {
                    ReadMore(chunk_);
                    grow_ = false;
                    continue;
                }
                if (atEnd_ && carry_.size() < batched_) {
                    // A small model's bytes alone: the buffer reads the next.
                    if (carry_.size() > 0 && (lines_ != nullptr || carry_.size() >= small_)) {
                        char* const text = BatchText(carry_.size());
                        std::memcpy(text, carry_.data(), carry_.size());
                        chunk->bytes.Borrow(text, carry_.size());
                    } else {
                        chunk->bytes.append(std::string_view(carry_.data(), carry_.size()));
                    }
                    carry_.clear();
                    chunk->last = true;
                    chunk->consumed = length_;
                    CloseModel();
                    return chunk;
                }
                if (atEnd_) {
                    chunk->bytes = std::move(carry_);
                    carry_ = Bytes();
                    chunk->last = true;
                    chunk->consumed = length_;
                    CloseModel();
                    return chunk;
                }
                const size_t cut =
                    LastRecordEnd(carry_.data(), carry_.data() + carry_.size(),
                                  carry_.data() + (searched_ > 0 ? searched_ - 1 : 0), continued_);
                if (cut == 0 && !decoded_ &&
                    (lines_ != nullptr ? ShortenLine() : ShortenComment())) {
                    searched_ = 0;
                    continue;
                }
                if (cut == 0 && carry_.size() >= kLongestRecord) {
                    // A record that a layout keeps, too long to hold: the
                    // model's failure at the record's line.
                    carry_.clear();
                    chunk->last = true;
                    chunk->readFailed = true;
                    chunk->readFailure = std::string(kTooLong);
                    chunk->consumed = read_;
                    CloseModel();
                    doneReading_ = true;
                    return chunk;
                }
                if (cut == 0) {
                    grow_ = true;  // one record longer than the chunk
                    searched_ = carry_.size();
                    continue;
                }
                searched_ = 0;
                chunk->bytes = std::move(carry_);
                carry_ = Bytes();
                const size_t rest = chunk->bytes.size() - cut;
                Reuse(carry_);
                carry_.append(std::string_view(chunk->bytes.data() + cut, rest));
                chunk->bytes.resize(cut);
                // Decoded text has no place in the file's bytes until its end.
                chunk->consumed = decoded_ ? 0 : read_ - static_cast<int64_t>(carry_.size());
                return chunk;
            }
        } catch (const FileError& failure) {
            const size_t cut =
                LastRecordEnd(carry_.data(), carry_.data() + carry_.size(), nullptr, continued_);
            carry_.resize(cut);
            chunk->bytes = std::move(carry_);
            carry_ = Bytes();
            chunk->last = true;
            chunk->readFailed = true;
            chunk->readFailure = failure.Reason();
            chunk->notText = dynamic_cast<const NotText*>(&failure) != nullptr;
            chunk->consumed = read_;
            CloseModel();
            doneReading_ = true;
            return chunk;
        }
    }

    // Opens the next model; false when there is none or it failed (failed_).
    bool Open() {
        if (model_ + 1 >= modelCount_) {
            doneReading_ = true;
            return false;
        }
        ++model_;
        Model& model = models_.emplace_back();
        const auto fail = [&](std::exception_ptr failure, bool starting) {
            failed_ = std::make_unique<Chunk>();
            failed_->model = model_;
            failed_->first = true;
            failed_->starting = starting;
            failed_->failure = std::move(failure);
            doneReading_ = true;
            return false;
        };
        try {
            model.path = SourceModelPath(pathSource_, model_);
        } catch (const MergeError&) {
            return fail(std::current_exception(), false);
        }
        try {
            reader_ = OpenSourceModel(opener_, model.path);
        } catch (const MergeError&) {
            return fail(std::current_exception(), true);
        }
        model.info.length = length_ = reader_->Length();
        model.info.listIndex = model_;
        model.info.path = model.path;
        const auto slash = model.path.find_last_of('/');
        model.info.name =
            std::string_view(model.path).substr(slash == std::string::npos ? 0 : slash + 1);
        read_ = 0;
        first_ = true;
        atEnd_ = false;
        grow_ = false;
        decoded_ = false;
        searched_ = 0;
        carry_.clear();
        if (carry_.capacity() == 0) {
            Reuse(carry_);
        }
        try {
            ReadStart();
        } catch (const FileError& failure) {
            MergeError error = ReadFailure(
                failure.Reason(), dynamic_cast<const NotText*>(&failure) != nullptr, model.path, 1);
            CloseModel();
            fail(std::make_exception_ptr(std::move(error)), true);
            failed_->opened = true;
            return false;
        } catch (MergeError& error) {  // the line form's refusal of wide text
            error.SetFile(model.path);
            CloseModel();
            fail(std::current_exception(), true);
            failed_->opened = true;
            return false;
        }
        return true;
    }

    // Reads the first bytes to see whether they are a byte-order mark; UTF-16
    // is read whole and decoded.
    void ReadStart() {
        while (!atEnd_ && carry_.size() < 4) {
            ReadMore(chunk_);
        }
        const TextMark mark = MarkOf(std::string_view(carry_.data(), carry_.size()));
        if (mark == TextMark::Utf8) {
            carry_.erase(MarkLength(mark));
            if (lines_ != nullptr) {
                while (!atEnd_ && carry_.size() < 4) {
                    ReadMore(chunk_);
                }
                RefuseOtherEncodings(std::string_view(carry_.data(), carry_.size()));
            }
        } else if (lines_ != nullptr) {
            RefuseOtherEncodings(std::string_view(carry_.data(), carry_.size()));
        } else if (mark != TextMark::None) {
            while (!atEnd_) {
                ReadMore(std::max<size_t>(chunk_, static_cast<size_t>(length_ - read_)));
            }
            const std::string text =
                DecodeWide(std::string_view(carry_.data(), carry_.size()), mark);
            carry_.clear();
            carry_.append(text);
            decoded_ = true;
        }
    }

    // The carry holds the start of one record and no record end. When that
    // record is a comment, which no layout keeps, it is shortened to what
    // counts its lines: "#", one continued line end for each it spans, and its
    // last two bytes (a backslash or CR that the next read may continue), so
    // that a comment of any length is read in bounded memory. False for any
    // other record.
    bool ShortenComment() {
        const std::string_view held(carry_.data(), carry_.size());
        const size_t first = held.find_first_not_of(" \t\f\v");
        if (first == std::string_view::npos || held[first] != '#' || held.size() < 64) {
            return false;
        }
        size_t continued = 0;
        size_t tail = 0;  // where the record's last line begins
        for (const char* at = held.data();
             (at = FindLineEnd(at, held.data() + held.size())) != held.data() + held.size();) {
            // A CR LF is one line end; a CR on the last byte may be one's half.
            if (*at == '\r' && at + 1 < held.data() + held.size() && at[1] == '\n') {
                ++at;
            } else if (*at == '\r' && at + 1 == held.data() + held.size()) {
                break;
            }
            ++continued;
            tail = static_cast<size_t>(++at - held.data());
        }
        std::string shortened = "#";
        for (size_t i = 0; i < continued; ++i) {
            shortened += "\\\n";
        }
        const size_t keep = std::min<size_t>(2, held.size() - tail);
        shortened.append(held.substr(held.size() - keep));
        carry_.clear();
        carry_.append(shortened);
        return true;
    }

    // The line form's ShortenComment: the carry holds the start of one record
    // and no line end but perhaps a CR on its last byte. A record that no
    // piece gets (not a vertex or face) is shortened to its first two bytes
    // and that CR, which count it as one line.
    bool ShortenLine() {
        const std::string_view held(carry_.data(), carry_.size());
        if (held.size() < 64 || LineKind(held.substr(0, 2)) != '\0') {
            return false;
        }
        const bool cr = held.back() == '\r';
        carry_.resize(2);
        if (cr) {
            carry_.append("\r");
        }
        return true;
    }

    // Room for `size` bytes of a small model, which goes in the batch being
    // gathered next (Gather): a batch holds less than batch_ bytes before its
    // last small model, so batch_ + batched_ bytes take them all.
    char* BatchText(size_t size) {
        if (!gathered_) {
            gathered_ = std::make_unique<Batch>();
        }
        Batch& batch = *gathered_;
        if (!batch.text) {
            if (spareText_.empty()) {
                batch.text = std::make_unique_for_overwrite<char[]>(batch_ + batched_);
            } else {
                batch.text = std::move(spareText_.back());
                spareText_.pop_back();
            }
        }
        char* const at = batch.text.get() + batch.textSize;
        batch.textSize += size;
        return at;
    }

    // Gives `bytes` a buffer of twice the chunk size, a spare one when there is.
    void Reuse(Bytes& bytes) {
        if (spare_.empty()) {
            bytes.Adopt(std::make_unique_for_overwrite<char[]>(2 * chunk_), 2 * chunk_);
            return;
        }
        bytes.Adopt(std::move(spare_.back()), 2 * chunk_);
        spare_.pop_back();
    }

    // Reads up to `want` more bytes of the open model onto the carry.
    void ReadMore(size_t want) {
        const size_t before = carry_.size();
        carry_.resize(before + want);
        size_t got = 0;
        try {
            got = reader_->ReadBytes(carry_.data() + before, want);
        } catch (...) {
            carry_.resize(before);  // what the failed read left is no model's bytes
            throw;
        }
        carry_.resize(before + got);
        read_ += static_cast<int64_t>(got);
        atEnd_ = got == 0 || read_ >= length_;
    }

    void CloseModel() {
        if (reader_) {
            reader_->Close();
            reader_.reset();
        }
    }

    // The chunk's running counts and lines, its libraries and material names,
    // and its piece.
    void Sum(Chunk& chunk) {
        if (chunk.failure) {
            return;
        }
        Model& model = ModelOf(chunk);
        if (lines_ != nullptr) {
            SumLines(chunk, model);
            return;
        }
        if (chunk.first) {
            modelRead_ = Counts{};
            modelFaces_ = 0;
            modelLines_ = 0;
            modelOffset_ = mergeCounts_;
            library_.BeginModel(model.path);
            modelMaterial_ = modelSmoothing_ = modelElement_ = false;
            model.info.offset = Elements(modelOffset_);
        }
        StretchFacts facts;
        if (!modelElement_) {
            if (materialsUsed_ && !modelMaterial_) {
                facts.noMaterial = library_.NoMaterial();
            }
            facts.resetSmoothing = smoothingUsed_ && !modelSmoothing_;
        }
        // Faces before any material, with none used before them either.
        needsDefault_ = needsDefault_ ||
                        (!modelElement_ && !modelMaterial_ && !materialsUsed_ && chunk.bareElement);
        modelMaterial_ = modelMaterial_ || chunk.materialRecord;
        modelSmoothing_ = modelSmoothing_ || chunk.smoothing;
        modelElement_ = modelElement_ || chunk.element;
        chunk.read = modelRead_;
        chunk.offset = modelOffset_;
        chunk.lineBase = modelLines_;
        for (const Chunk::Reference& reference : chunk.materials) {
            if (reference.library) {
                try {
                    library_.ReadLibraries(reference.names, modelLines_ + reference.line + 1);
                } catch (const MergeError&) {
                    chunk.failure = std::current_exception();  // a target refused
                    return;
                }
            } else {
                const std::string& name = library_.NameFor(reference.names);
                chunk.names.push_back(name);
                // A bare "usemtl" of no material sets none.
                materialsUsed_ = materialsUsed_ || !name.empty();
                // Readers look materials up when they are used: a layout
                // names the library before the first use of one of its own.
                if (!libraryPlaced_ && namesLibrary_ && library_.Defines(name)) {
                    facts.firstDefinedUse = modelLines_ + reference.line + 1;
                    libraryPlaced_ = true;
                }
            }
        }
        smoothingUsed_ = smoothingUsed_ || chunk.smoothing;
        if (!AddCounts(chunk, model)) {
            return;
        }
        modelLines_ += chunk.lines;
        modelFaces_ += chunk.faces;
        facts.bytes = chunk.bytes.size();
        facts.records = Elements(chunk.counts);
        facts.material = chunk.materialRecord;
        facts.smoothing = chunk.smoothing;
        facts.element = chunk.element;
        chunk.piece = layout_.NewPieceFor(model.info, Elements(chunk.read), facts);
        if (chunk.last) {
            model.records = Elements(modelRead_);
            model.faces = modelFaces_;
            library_.EndModel();
        }
    }

    // The running sums of the chunk's records of each kind; false, with the
    // chunk's failure, when the merge's would pass what they can count.
    bool AddCounts(Chunk& chunk, const Model& model) {
        for (size_t kind = 0; kind < kElements; ++kind) {
            modelRead_[kind] += chunk.counts[kind];
            if (__builtin_add_overflow(mergeCounts_[kind], chunk.counts[kind],
                                       &mergeCounts_[kind])) {
                MergeError error(MergeErrorKind::Overflow,
                                 "the merge has more than 9223372036854775807 " +
                                     std::string(ElementsName(kind)));
                error.SetFile(model.path);
                chunk.failure = std::make_exception_ptr(std::move(error));
                return false;
            }
        }
        return true;
    }

    // Sum in the line form: no library, no material.
    void SumLines(Chunk& chunk, Model& model) {
        if (chunk.first) {
            modelRead_ = Counts{};
            modelFaces_ = 0;
            modelLines_ = 0;
            modelOffset_ = mergeCounts_;
            model.info.offset = Elements(modelOffset_);
        }
        chunk.read = modelRead_;
        chunk.offset = modelOffset_;
        chunk.lineBase = modelLines_;
        if (!AddCounts(chunk, model)) {
            previous_ = nullptr;
            return;
        }
        LineStretch stretch = chunk.stretch;
        stretch.firstLine = modelLines_;
        stretch.lines = chunk.lines;
        stretch.verticesBefore = chunk.read[kVertex];
        stretch.batched = chunk.bytes.size() < small_;
        stretch.first = chunk.first;
        stretch.last = chunk.last;
        modelLines_ += chunk.lines;
        modelFaces_ += chunk.faces;
        std::unique_ptr<LinePiece> piece = lines_->NewLinePiece(model.info, stretch, previous_);
        previous_ = piece.get();
        chunk.piece = std::move(piece);
        if (chunk.last) {
            model.records = Elements(modelRead_);
            model.faces = modelFaces_;
        }
    }

    void PutTogether(Chunk& chunk) {
        flightBytes_ -= chunk.inFlight;
        const Model& model = ModelOf(chunk);
        if (chunk.starting) {
            observer_.ModelStarting(chunk.model);
        }
        if (chunk.opened) {
            observer_.ModelOpened(model.info.length);
        }
        if (chunk.failure) {
            std::rethrow_exception(chunk.failure);
        }
        if (chunk.first) {
            layout_.BeginModel(model.info, output_);
        }
        if (chunk.piece) {
            layout_.JoinPiece(*chunk.piece, output_);
            chunk.piece.reset();
        }
        if (chunk.bytes.capacity() == 2 * chunk_ && spare_.size() < window_) {
            spare_.push_back(chunk.bytes.Release());
        }
        if (chunk.first) {
            consumed_ = 0;
        }
        if (chunk.consumed > consumed_) {
            consumed_ = chunk.consumed;
            observer_.RecordRead(chunk.consumed);
        }
        if (chunk.readFailed) {
            throw ReadFailure(chunk.readFailure, chunk.notText, model.path,
                              chunk.lineBase + chunk.lines + 1);
        }
        if (chunk.last) {
            layout_.EndModel(model.info, model.records, output_);
            observer_.ModelMerged(model.records.positions, model.faces);
            // Its entry is no longer needed: a folder of many models holds
            // only the entries of the models in flight.
            models_.pop_front();
            ++firstModel_;
        }
    }

    // The entry of the chunk's model, which is in flight.
    Model& ModelOf(const Chunk& chunk) {
        return models_[static_cast<size_t>(chunk.model - firstModel_)];
    }

    // A chunk, an empty one put together before where there is: a folder of
    // small models would otherwise make and free one a model on this thread.
    std::unique_ptr<Chunk> NewChunk() {
        if (spareChunks_.empty()) {
            return std::make_unique<Chunk>();
        }
        std::unique_ptr<Chunk> chunk = std::move(spareChunks_.back());
        spareChunks_.pop_back();
        return chunk;
    }

    void Recycle(std::unique_ptr<Chunk> chunk) {
        if (spareChunks_.size() < kSpareChunks) {
            *chunk = Chunk();
            spareChunks_.push_back(std::move(chunk));
        }
    }

    const int32_t modelCount_;
    const PathSource& pathSource_;
    MergeObserver& observer_;
    SourceOpener& opener_;
    const size_t chunk_;
    MergedLibrary& library_;
    Layout& layout_;
    LayoutOutput& output_;
    const bool namesLibrary_;        // the output names a library of its own
    const RecordNeeds needs_;        // what the layout asks of the grammar
    LineLayout* const lines_;        // the line form's layout, else nullptr
    LinePiece* previous_ = nullptr;  // the piece made before, in the batch being summed
    const Continued continued_;
    bool libraryPlaced_ = false;
    std::deque<Model> models_;  // those in flight, from firstModel_ on
    int32_t firstModel_ = 0;
    std::vector<std::unique_ptr<Chunk>> spareChunks_;

    // Reading.
    int32_t model_ = -1;
    std::unique_ptr<RecordReader> reader_;
    std::unique_ptr<Chunk> failed_;
    int64_t length_ = 0;
    int64_t read_ = 0;
    Bytes carry_;                                     // read, not yet given to a chunk
    std::vector<std::unique_ptr<char[]>> spare_;      // buffers of 2 * chunk_ to use again
    std::vector<std::unique_ptr<char[]>> spareText_;  // batches' texts to use again
    bool first_ = false;
    bool atEnd_ = false;
    bool grow_ = false;
    bool decoded_ = false;  // the model is UTF-16, read whole and decoded
    size_t searched_ = 0;   // bytes of carry_ known to hold no record end
    int64_t consumed_ = 0;  // of the model being put together, as last told
    bool doneReading_ = false;

    // Running sums, in order.
    Counts modelRead_{};
    int64_t modelFaces_ = 0;
    Counts modelOffset_{};
    Counts mergeCounts_{};
    int64_t modelLines_ = 0;
    bool materialsUsed_ = false;
    bool modelMaterial_ = false;  // the model has a usemtl, s, element record so far
    bool modelSmoothing_ = false;
    bool modelElement_ = false;
    bool smoothingUsed_ = false;
    bool needsDefault_ = false;  // the library must end in a default material

    std::unique_ptr<Batch> gathered_;  // chunks of small models not yet handed out
    StagedTasks<Batch> chunks_;        // after what its jobs use: joined before that goes
    const size_t window_;
    const size_t windowBytes_;  // of chunks in flight
    size_t flightBytes_ = 0;
    const size_t small_;    // chunks below this are small
    const size_t batch_;    // a batch's bytes; batches below small_ stay on the calling thread
    const size_t batched_;  // chunks below this go in batches (keeping everything: from small_)
};

}  // namespace

std::vector<SideFile> RunLayoutMerge(int32_t modelCount, const PathSource& pathSource,
                                     MergeObserver& observer, Layout& layout, LayoutOutput& output,
                                     SourceOpener& opener, const MergeOptions& options,
                                     MergedLibrary& library, bool namesLibrary) {
    LayoutMerge merge(modelCount, pathSource, observer, layout, output, opener, options, library,
                      namesLibrary);
    return merge.Run();
}

void RunLineLayoutMerge(int32_t modelCount, const PathSource& pathSource, MergeObserver& observer,
                        LineLayout& layout, LayoutOutput& output, SourceOpener& opener,
                        const MergeOptions& options) {
    MergedLibrary unused(opener, std::string());  // the line form reads no library
    LayoutMerge merge(modelCount, pathSource, observer, layout, output, opener, options, unused,
                      false, &layout);
    merge.Run();
}

}  // namespace tessmoor
