// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "KeepAll.h"
#include "KeepAllGeometry.h"
#include "KeepAllMaterials.h"
#include "KeepAllRecords.h"
#include "MergeInternals.h"
#include "StagedWorkers.h"

namespace tessmoor {

// How the work flows. The calling thread reads each model into chunks of
// about options.chunkBytes, cut after a record's end (a line end that no
// backslash continues), so that every chunk holds whole records. A worker
// counts a chunk's records of each kind and notes its "mtllib" and "usemtl"
// records; the calling thread then gives the chunks, in order, their running
// counts and line numbers, reads the libraries and decides the material names;
// a worker lays the chunk's records out; the calling thread joins the laid-out
// chunks in order and stops at the first failure in list and line order.
// Memory stays bounded by the chunks in flight and the merged model itself.

namespace {

using namespace keep;

constexpr std::string_view kKeptHeader = "# Produced by Dastrel's Corvellan\n";
constexpr size_t kInFlightBytes = size_t{64} << 20;
// Chunks this small (or below a quarter of the chunk size) are counted and
// laid out on the calling thread.
constexpr size_t kSmallChunk = 4096;

// Bytes of input: a buffer whose growth leaves the bytes it adds as they are,
// for a read to fill.
class Bytes {
  public:
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    char* data() { return data_.get(); }
    const char* data() const { return data_.get(); }
    void clear() { size_ = 0; }
    void resize(size_t size) {
        if (size > capacity_) {
            Grow(size);
        }
        size_ = size;
    }
    // Leaves out the first `count` bytes.
    void erase(size_t count) {
        std::memmove(data_.get(), data_.get() + count, size_ - count);
        size_ -= count;
    }
    void append(std::string_view bytes) {
        const size_t before = size_;
        resize(before + bytes.size());
        std::memcpy(data_.get() + before, bytes.data(), bytes.size());
    }
    // Takes `buffer` of `capacity` bytes as its empty storage.
    void Adopt(std::unique_ptr<char[]> buffer, size_t capacity) {
        data_ = std::move(buffer);
        capacity_ = capacity;
        size_ = 0;
    }
    std::unique_ptr<char[]> Release() {
        capacity_ = size_ = 0;
        return std::move(data_);
    }

  private:
    void Grow(size_t size) {
        const size_t capacity = std::max(size, capacity_ * 2);
        auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
        if (size_ > 0) {
            std::memcpy(bigger.get(), data_.get(), size_);
        }
        data_ = std::move(bigger);
        capacity_ = capacity;
    }

    std::unique_ptr<char[]> data_;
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
    int64_t consumed = 0;        // the model's bytes consumed after the chunk
    std::exception_ptr failure;  // the path, the open, or a record of the chunk
    bool readFailed = false;     // the read after the chunk's records failed
    std::string readFailure;

    // Counted by a worker.
    Counts counts{};
    int64_t lines = 0;
    bool smoothing = false;       // an "s" record
    bool materialRecord = false;  // a "usemtl" record
    bool element = false;         // an "f", "l" or "p" record
    struct Reference {
        bool library;  // mtllib, else usemtl
        std::string names;
        int64_t line;
    };
    std::vector<Reference> materials;

    // Given in order by the calling thread.
    Counts read{};    // the model's records of each kind before the chunk
    Counts offset{};  // those of all earlier models
    int64_t lineBase = 0;
    std::unordered_map<std::string, std::string> names;  // usemtl names to merged ones
    // Before the model's first element, when no usemtl or s record of the
    // model stands before it: what readers would carry over from the model
    // before is undone.
    std::string resetMaterial;
    int64_t libraryBefore = -1;  // the line of the usemtl record that the mtllib line precedes
    bool resetSmoothing = false;

    MergedDocument text;
    // The view's share of the chunk, when the merge is asked for geometry.
    std::unique_ptr<ChunkGeometry> geometry;
    int64_t inPlace = -1;               // or the bytes of its one record, written in `bytes`
    const std::string* path = nullptr;  // the model's, given with the running sums
};

struct Model {
    std::string path;
    int64_t length = 0;
};

// The keyword of a record: its first field.
std::string_view Keyword(std::string_view record) {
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

void CountRecords(Chunk& chunk) {
    std::string joined;
    chunk.lines = ForEachRecord(
        chunk.bytes.data(), chunk.bytes.data() + chunk.bytes.size(), joined,
        [&](std::string_view record, int64_t line) {
            const std::string_view keyword = Keyword(record);
            if (keyword.size() == 1 && keyword[0] == 'v') {
                ++chunk.counts[kVertex];
            } else if (keyword.size() == 2 && keyword[0] == 'v') {
                const size_t kind = keyword[1] == 't'   ? kTexture
                                    : keyword[1] == 'n' ? kNormal
                                    : keyword[1] == 'p' ? kParameter
                                                        : kElements;
                if (kind < kElements) {
                    ++chunk.counts[kind];
                }
            } else if (keyword == "s") {
                chunk.smoothing = true;
            } else if (keyword.size() == 1 &&
                       (keyword[0] == 'f' || keyword[0] == 'l' || keyword[0] == 'p')) {
                chunk.element = true;
            } else if (keyword == "mtllib" || keyword == "usemtl") {
                chunk.materialRecord = chunk.materialRecord || keyword[0] == 'u';
                const std::string_view names = RestAfterKeyword(record);
                if (!names.empty()) {
                    chunk.materials.push_back({keyword[0] == 'm', std::string(names), line});
                }
            }
        });
}

void AppendFields(std::string& out, const std::vector<std::string_view>& fields, size_t from,
                  std::string_view keyword) {
    out += keyword;
    for (size_t i = from; i < fields.size(); ++i) {
        out += ' ';
        out += fields[i];
    }
    out += '\n';
}

// True when a record is already as it is written: no blank at either end, no
// run of blanks, no tab or other blank, no '#'. Most records are, and for
// them the check is cheaper than the copy field by field.
bool IsPlain(std::string_view record) {
    if (record.empty() || IsBlank(record.front()) || IsBlank(record.back())) {
        return false;
    }
    const char* at = record.data();
    const char* const end = at + record.size();
#if defined(__SSE2__)
    const __m128i blank = _mm_set1_epi8(' ');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i hash = _mm_set1_epi8('#');
    const __m128i feed = _mm_set1_epi8('\f');
    const __m128i vertical = _mm_set1_epi8('\v');
    for (; end - at >= 17; at += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
        const __m128i odd = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(here, tab), _mm_cmpeq_epi8(here, hash)),
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(here, feed), _mm_cmpeq_epi8(here, vertical)),
                         _mm_and_si128(_mm_cmpeq_epi8(here, blank), _mm_cmpeq_epi8(next, blank))));
        if (_mm_movemask_epi8(odd) != 0) {
            return false;
        }
    }
#endif
    for (; at < end; ++at) {
        const char c = *at;
        if (c == '#' || (IsBlank(c) && (c != ' ' || (at + 1 < end && at[1] == ' ')))) {
            return false;
        }
    }
    return true;
}

// Appends a record with its fields joined by one blank and LF, without the
// comment that a '#' at the start of a field begins; false (and nothing
// appended) when no field is left.
// Writes a record's fields joined by one blank at `first`, which may be the
// record's own first byte or before it (no byte is written before it is
// read); returns the bytes written, 0 when no field is left.
size_t NormalizeInto(char* first, std::string_view record) {
    char* at = first;
    bool blank = true;
    for (const char c : record) {
        if (IsBlank(c)) {
            blank = true;
            continue;
        }
        if (blank) {
            if (c == '#') {
                break;
            }
            if (at != first) {
                *at++ = ' ';
            }
            blank = false;
        }
        *at++ = c;
    }
    return static_cast<size_t>(at - first);
}

bool AppendNormalized(std::string& out, std::string_view record) {
    if (IsPlain(record)) {
        out.append(record);
        out += '\n';
        return true;
    }
    const size_t start = out.size();
    out.resize(start + record.size() + 1);
    const size_t written = NormalizeInto(out.data() + start, record);
    if (written == 0) {
        out.resize(start);
        return false;
    }
    out[start + written] = '\n';
    out.resize(start + written + 1);
    return true;
}

// True for the records that are written as they are, fields joined.
bool PassesThrough(std::string_view keyword) {
    const bool references =
        keyword.size() == 1 && (keyword[0] == 'f' || keyword[0] == 'l' || keyword[0] == 'p');
    return !references && keyword != "o" && keyword != "g" && keyword != "usemtl" &&
           keyword != "mtllib" && !IsFreeFormWithReferences(keyword);
}

// A chunk of one long record that is written as it is: its fields are joined
// in its own bytes (chunk.inPlace), so that it is not held twice.
bool LayOutInPlace(Chunk& chunk) {
    const char* begin = chunk.bytes.data();
    const char* end = begin + chunk.bytes.size();
    const char* stop = FindLineEnd(begin, end);
    const char* after =
        stop == end ? end : stop + (*stop == '\r' && stop + 1 < end && stop[1] == '\n' ? 2 : 1);
    const std::string_view record(begin, static_cast<size_t>(stop - begin));
    if (after != end || (stop > begin && stop[-1] == '\\') || !PassesThrough(Keyword(record))) {
        return false;
    }
    chunk.inPlace = static_cast<int64_t>(NormalizeInto(chunk.bytes.data(), record));
    return true;
}

// `kept`: the text stays in the merged model, so its unused room goes back;
// text that is written and let go costs no such copy, and a chunk longer than
// `longChunk` (one record longer than a chunk) may be laid out in place.
void LayOutRecords(Chunk& chunk, const std::string& path, const std::string& libraryLine, bool kept,
                   size_t longChunk) {
    ChunkGeometry* const geometry = chunk.geometry.get();
    if (!kept && chunk.bytes.size() > longChunk && LayOutInPlace(chunk)) {
        if (geometry != nullptr) {
            const std::string_view written(chunk.bytes.data(), static_cast<size_t>(chunk.inPlace));
            const std::string_view keyword = Keyword(written);
            if (keyword == "v") {
                geometry->AddVertex(written);
            } else if (keyword == "vn") {
                geometry->AddNormal(written);
            }
        }
        return;
    }
    if (geometry != nullptr) {
        geometry->piece.Reserve(static_cast<uint64_t>(chunk.counts[kVertex]), 0);
        geometry->normals.reserve(static_cast<size_t>(3 * chunk.counts[kNormal]));
    }
    Counts read = chunk.read;
    std::vector<std::string_view> fields;
    std::string joined;
    bool elementSeen = false;
    bool materialSeen = false;
    bool smoothingSeen = false;
    try {
        chunk.text.AppendWith(
            chunk.bytes.size() + chunk.bytes.size() / 4 + 64, [&](std::string& out) {
                ForEachRecord(
                    chunk.bytes.data(), chunk.bytes.data() + chunk.bytes.size(), joined,
                    [&](std::string_view record, int64_t line) {
                        const std::string_view keyword = Keyword(record);
                        if (keyword.empty() || keyword[0] == '#') {
                            return;
                        }
                        try {
                            if (keyword.size() <= 2 && keyword[0] == 'v' &&
                                (keyword.size() == 1 || keyword[1] == 't' || keyword[1] == 'n' ||
                                 keyword[1] == 'p')) {
                                const size_t kind = keyword.size() == 1 ? kVertex
                                                    : keyword[1] == 't' ? kTexture
                                                    : keyword[1] == 'n' ? kNormal
                                                                        : kParameter;
                                ++read[kind];
                                const size_t start = out.size();
                                AppendNormalized(out, record);
                                if (geometry != nullptr && (kind == kVertex || kind == kNormal)) {
                                    const std::string_view written(out.data() + start,
                                                                   out.size() - start - 1);
                                    if (kind == kVertex) {
                                        geometry->AddVertex(written);
                                    } else {
                                        geometry->AddNormal(written);
                                    }
                                }
                            } else if (keyword.size() == 1 &&
                                       (keyword[0] == 'f' || keyword[0] == 'l' ||
                                        keyword[0] == 'p')) {
                                if (!elementSeen) {
                                    elementSeen = true;
                                    if (!materialSeen && !chunk.resetMaterial.empty()) {
                                        out += "usemtl " + chunk.resetMaterial + "\n";
                                    }
                                    if (!smoothingSeen && chunk.resetSmoothing) {
                                        out += "s off\n";
                                    }
                                }
                                SplitFields(record, fields);
                                const size_t start = out.size();
                                AppendRenumbered(out, fields, read, chunk.offset);
                                if (geometry != nullptr && keyword[0] == 'f') {
                                    geometry->AddFace(std::string_view(out).substr(start),
                                                      chunk.offset[kNormal]);
                                }
                                out += '\n';
                            } else if (keyword == "o" || keyword == "g") {
                                SplitFields(record, fields);
                                AppendFields(out, fields, 1, "g");
                            } else if (keyword == "usemtl") {
                                materialSeen = true;
                                const std::string_view name = RestAfterKeyword(record);
                                if (line == chunk.libraryBefore) {
                                    out += libraryLine;
                                }
                                out += "usemtl";
                                if (!name.empty()) {
                                    out += ' ';
                                    out += chunk.names.at(std::string(name));
                                }
                                out += '\n';
                            } else if (keyword == "mtllib") {
                                // The merged library stands in for every source's.
                            } else if (IsFreeFormWithReferences(keyword)) {
                                throw MergeError(
                                    MergeErrorKind::Conversion,
                                    "free-form curves and surfaces (\"" +
                                        MergeError::Shown(keyword) +
                                        "\" records) hold references that cannot be renumbered; "
                                        "export the model as polygons");
                            } else {
                                smoothingSeen = smoothingSeen || keyword == "s";
                                AppendNormalized(out, record);
                            }
                        } catch (MergeError& error) {
                            error.SetRecord(chunk.lineBase + line + 1, record);
                            error.SetFile(path);
                            throw;
                        }
                    });
            });
    } catch (const MergeError&) {
        chunk.failure = std::current_exception();
    }
    if (kept) {
        chunk.text.Seal();
    }
}

// The jobs of a chunk, on whichever thread: any failure, running out of
// memory included, is the chunk's, raised where the chunks are put together
// in order; a chunk that failed is not laid out.
void Count(Chunk& chunk) {
    try {
        CountRecords(chunk);
    } catch (...) {
        chunk.failure = std::current_exception();
    }
}

void LayOut(Chunk& chunk, const std::string& path, const std::string& libraryLine, bool kept,
            size_t longChunk) {
    if (chunk.failure) {
        return;
    }
    try {
        LayOutRecords(chunk, path, libraryLine, kept, longChunk);
    } catch (...) {
        chunk.failure = std::current_exception();
    }
}

class KeepAllMerge {
  public:
    KeepAllMerge(int32_t modelCount, const PathSource& pathSource, MergeObserver& observer,
                 const std::string& outputPath, SourceOpener& opener, const MergeOptions& options,
                 KeptSink* sink)
        : modelCount_(modelCount),
          pathSource_(pathSource),
          observer_(observer),
          outputPath_(outputPath),
          opener_(opener),
          chunk_(std::max<size_t>(options.chunkBytes, 16)),
          library_(opener, outputPath),
          geometry_(options.geometry),
          sink_(sink),
          libraryLine_(outputPath.empty() ? std::string()
                                          : "mtllib " + LibraryNameFor(outputPath) + "\n"),
          chunks_(WorkersFor(options)),
          window_(std::max<size_t>(4, kInFlightBytes / chunk_)),
          small_(std::min(kSmallChunk, chunk_ / 4)) {}

    KeptModel Run() {
        for (;;) {
            // One chunk read at a time, so that counted chunks go on to be
            // laid out while the next is read.
            bool moved = false;
            if (!doneReading_ && chunks_.size() < window_) {
                if (std::unique_ptr<Chunk> chunk = ReadChunk()) {
                    const bool here = chunk->bytes.size() < small_;
                    chunks_.Add(
                        std::move(chunk), [](Chunk& c) { Count(c); }, here);
                    moved = true;
                }
            }
            if (chunks_.empty() && doneReading_) {
                break;
            }
            moved = chunks_.Step(
                        [this](Chunk& c) {
                            c.path = &models_[static_cast<size_t>(c.model)].path;
                            Sum(c);
                        },
                        [this](Chunk& c) {
                            LayOut(c, *c.path, libraryLine_, sink_ == nullptr, 2 * chunk_);
                        },
                        [this](const Chunk& c) { return c.bytes.size() < small_; },
                        [this](Chunk& c) { PutTogether(c); }) ||
                    moved;
            if (!moved) {
                chunks_.Wait();
            }
        }
        geometry_.Finish();
        KeptModel kept;
        kept.library = library_.Text();
        kept.warnings = std::move(library_.Warnings());
        if (!libraryPlaced_ && !kept.library.empty() && !libraryLine_.empty()) {
            Emit(libraryLine_);  // no face uses a material
        }
        Emit(std::string_view());
        kept.model = std::move(body_);
        return kept;
    }

  private:
    // The next chunk of input, nullptr when every model is read.
    std::unique_ptr<Chunk> ReadChunk() {
        if (!reader_ && !Open()) {
            return std::move(failed_);
        }
        auto chunk = std::make_unique<Chunk>();
        if (geometry_.Asked()) {
            chunk->geometry = std::make_unique<ChunkGeometry>();
        }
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
                                  carry_.data() + (searched_ > 0 ? searched_ - 1 : 0));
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
            const size_t cut = LastRecordEnd(carry_.data(), carry_.data() + carry_.size());
            carry_.resize(cut);
            chunk->bytes = std::move(carry_);
            carry_ = Bytes();
            chunk->last = true;
            chunk->readFailed = true;
            chunk->readFailure = failure.Reason();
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
        model.length = length_ = reader_->Length();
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
            MergeError error(MergeErrorKind::Read, failure.Reason());
            error.SetRecord(1, {});
            error.SetFile(model.path);
            CloseModel();
            fail(std::make_exception_ptr(std::move(error)), true);
            failed_->opened = true;
            return false;
        }
        return true;
    }

    // Reads the first bytes to see whether they are a byte-order mark; UTF-16
    // is read whole and decoded.
    void ReadStart() {
        while (!atEnd_ && carry_.size() < 3) {
            ReadMore(chunk_);
        }
        const int mark = ByteOrderMark(std::string_view(carry_.data(), carry_.size()));
        if (mark == 1) {
            carry_.erase(3);
        } else if (mark >= 2) {
            while (!atEnd_) {
                ReadMore(std::max<size_t>(chunk_, static_cast<size_t>(length_ - read_)));
            }
            const std::string text =
                DecodeUtf16(std::string_view(carry_.data() + 2, carry_.size() - 2), mark == 3);
            carry_.clear();
            carry_.append(text);
            decoded_ = true;
        }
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
        const size_t got = reader_->ReadBytes(carry_.data() + before, want);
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

    // The chunk's running counts and lines, its libraries and material names.
    void Sum(Chunk& chunk) {
        if (chunk.failure) {
            return;
        }
        const Model& model = models_[static_cast<size_t>(chunk.model)];
        if (chunk.first) {
            modelRead_ = Counts{};
            modelLines_ = 0;
            modelOffset_ = mergeCounts_;
            library_.BeginModel(model.path);
            modelMaterial_ = modelSmoothing_ = modelElement_ = false;
        }
        if (!modelElement_) {
            if (materialsUsed_ && !modelMaterial_) {
                chunk.resetMaterial = library_.NoMaterial();
            }
            chunk.resetSmoothing = smoothingUsed_ && !modelSmoothing_;
        }
        modelMaterial_ = modelMaterial_ || chunk.materialRecord;
        modelSmoothing_ = modelSmoothing_ || chunk.smoothing;
        modelElement_ = modelElement_ || chunk.element;
        chunk.read = modelRead_;
        chunk.offset = modelOffset_;
        chunk.lineBase = modelLines_;
        for (const Chunk::Reference& reference : chunk.materials) {
            if (reference.library) {
                library_.ReadLibraries(reference.names, modelLines_ + reference.line + 1);
            } else {
                const std::string& name = library_.NameFor(reference.names);
                chunk.names.emplace(reference.names, name);
                materialsUsed_ = true;
                // The library is named before the first use of one of its
                // materials, as readers look materials up when they are used.
                if (!libraryPlaced_ && !libraryLine_.empty() && library_.Defines(name)) {
                    chunk.libraryBefore = reference.line;
                    libraryPlaced_ = true;
                }
            }
        }
        smoothingUsed_ = smoothingUsed_ || chunk.smoothing;
        for (size_t kind = 0; kind < kElements; ++kind) {
            modelRead_[kind] += chunk.counts[kind];
            if (__builtin_add_overflow(mergeCounts_[kind], chunk.counts[kind],
                                       &mergeCounts_[kind])) {
                MergeError error(MergeErrorKind::Overflow,
                                 "the merge has more than 9223372036854775807 " +
                                     std::string(ElementsName(kind)));
                error.SetFile(model.path);
                chunk.failure = std::make_exception_ptr(std::move(error));
            }
        }
        modelLines_ += chunk.lines;
        if (chunk.last) {
            library_.EndModel();
        }
    }

    void PutTogether(Chunk& chunk) {
        const Model& model = models_[static_cast<size_t>(chunk.model)];
        if (chunk.starting) {
            observer_.ModelStarting(chunk.model);
        }
        if (chunk.opened) {
            observer_.ModelOpened(model.length);
        }
        if (chunk.failure) {
            std::rethrow_exception(chunk.failure);
        }
        if (chunk.first) {
            const auto slash = model.path.find_last_of('/');
            std::string start =
                "o " + model.path.substr(slash == std::string::npos ? 0 : slash + 1) + "\n";
            Emit(start);
            geometry_.BeginModel();
        }
        if (chunk.inPlace > 0) {
            Emit(std::string_view());
            sink_->Put(std::string_view(chunk.bytes.data(), static_cast<size_t>(chunk.inPlace)));
            Emit("\n");
        } else {
            Emit(chunk.text);
        }
        if (chunk.geometry) {
            geometry_.Add(std::move(*chunk.geometry));
            chunk.geometry.reset();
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
            MergeError error(MergeErrorKind::Read, chunk.readFailure);
            error.SetRecord(chunk.lineBase + chunk.lines + 1, {});
            error.SetFile(model.path);
            throw error;
        }
    }

    const int32_t modelCount_;
    const PathSource& pathSource_;
    MergeObserver& observer_;
    const std::string outputPath_;
    SourceOpener& opener_;
    const size_t chunk_;
    keep::MergedLibrary library_;
    KeptGeometry geometry_;
    // Appends to the model, or hands it to the sink a piece at a time; an
    // empty text passes what is waiting on.
    void Emit(std::string_view text) {
        if (!headerWritten_) {
            headerWritten_ = true;
            body_.Append(kKeptHeader);
        }
        body_.Append(text);
        if (sink_ != nullptr && (text.empty() || body_.Size() >= kSinkBatch)) {
            sink_->Put(body_);
            body_.Clear();
        }
    }
    void Emit(const MergedDocument& text) {
        Emit(std::string_view());
        if (sink_ != nullptr) {
            sink_->Put(text);
        } else {
            body_.Append(text);
        }
    }

    static constexpr uint64_t kSinkBatch = 4096;
    KeptSink* const sink_;
    const std::string libraryLine_;  // "mtllib NAME.mtl" LF; empty for no file
    bool libraryPlaced_ = false;
    bool headerWritten_ = false;
    MergedDocument body_;
    std::deque<Model> models_;

    // Reading.
    int32_t model_ = -1;
    std::unique_ptr<RecordReader> reader_;
    std::unique_ptr<Chunk> failed_;
    int64_t length_ = 0;
    int64_t read_ = 0;
    Bytes carry_;                                 // read, not yet given to a chunk
    std::vector<std::unique_ptr<char[]>> spare_;  // buffers of 2 * chunk_ to use again
    bool first_ = false;
    bool atEnd_ = false;
    bool grow_ = false;
    bool decoded_ = false;  // the model is UTF-16, read whole and decoded
    size_t searched_ = 0;   // bytes of carry_ known to hold no record end
    int64_t consumed_ = 0;  // of the model being put together, as last told
    bool doneReading_ = false;

    // Running sums, in order.
    Counts modelRead_{};
    Counts modelOffset_{};
    Counts mergeCounts_{};
    int64_t modelLines_ = 0;
    bool materialsUsed_ = false;
    bool modelMaterial_ = false;  // the model has a usemtl, s, element record so far
    bool modelSmoothing_ = false;
    bool modelElement_ = false;
    bool smoothingUsed_ = false;

    StagedTasks<Chunk> chunks_;  // after what its jobs use: joined before that goes
    const size_t window_;
    const size_t small_;  // chunks below this stay on the calling thread
};

}  // namespace

KeptModel MergeKeepingAll(int32_t modelCount, const PathSource& pathSource, MergeObserver& observer,
                          const std::string& outputPath, SourceOpener& opener,
                          const MergeOptions& options, KeptSink* sink) {
    KeepAllMerge merge(modelCount, pathSource, observer, outputPath, opener, options, sink);
    return merge.Run();
}

std::string LibraryNameFor(const std::string& modelPath) {
    const std::string path = LibraryPathFor(modelPath);
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string LibraryPathFor(const std::string& modelPath) {
    return WithExtension(modelPath, ".mtl");
}

}  // namespace tessmoor
