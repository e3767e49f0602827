// SPDX-License-Identifier: MIT
#include "ObjLayout.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "KeepAllRecords.h"

namespace tessmoor::keep {

namespace {

constexpr std::string_view kKeptHeader = "# Produced by Dastrel's Corvellan\n";
constexpr size_t kBatch = 4096;

void AppendFields(std::string& out, std::span<const std::string_view> fields,
                  std::string_view keyword) {
    out += keyword;
    for (size_t i = 0; i < fields.size(); ++i) {
        out += ' ';
        out += fields[i];
    }
    out += '\n';
}

// True when a record is already as it is written: no blank at either end, no
// run of blanks, no tab or other blank, no '#'. Most records are, and for
// them the check is cheaper than the copy field by field.
bool IsPlain(std::string_view record) {
    // A record holds no line end: the first odd byte is its end when it is
    // plain.
    return !record.empty() && !IsBlank(record.front()) && !IsBlank(record.back()) &&
           FirstOddByte(record.data(), record.data() + record.size()) ==
               record.data() + record.size();
}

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

// Appends a record with its fields joined by one blank and LF, without the
// comment that a '#' at the start of a field begins; false (and nothing
// appended) when no field is left.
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

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

void Pair(char* at, uint32_t value) {
    std::memcpy(at, kPairs + 2 * value, 2);
}

// 1 to 4 digits of `value` below 10,000.
char* Small(char* at, uint32_t value) {
    if (value < 100) {
        if (value < 10) {
            *at = static_cast<char>('0' + value);
            return at + 1;
        }
        Pair(at, value);
        return at + 2;
    }
    const uint32_t high = value / 100;
    const uint32_t low = value % 100;
    if (value < 1000) {
        *at = static_cast<char>('0' + high);
        Pair(at + 1, low);
        return at + 3;
    }
    Pair(at, high);
    Pair(at + 2, low);
    return at + 4;
}

// Writes an index in decimal at `at` and returns the end. Indices are most
// of a face's bytes: below 10^8 (every index of a merge of fewer than 100
// million records of a kind) the number is cut in two halves whose digit
// pairs do not wait on each other, where a general formatter divides by 100
// one step after another.
char* WriteIndex(char* at, uint64_t value) {
    if (value < 10000) {
        return Small(at, static_cast<uint32_t>(value));
    }
    if (value < 100000000) {
        const auto whole = static_cast<uint32_t>(value);
        at = Small(at, whole / 10000);
        const uint32_t low = whole % 10000;
        Pair(at, low / 100);
        Pair(at + 2, low % 100);
        return at + 4;
    }
    return std::to_chars(at, at + 20, value).ptr;
}

// Copies [in, end) to `out` with each CR LF and lone CR as LF; returns the
// end of what it wrote, which is no longer than the input.
char* CopyWithLineFeeds(char* out, const char* in, const char* end) {
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    // 64 bytes copied from `from` to `to`, of which the first are wanted.
    const auto copy64 = [](char* to, const char* from) {
        const auto* const source = reinterpret_cast<const __m128i*>(from);
        auto* const target = reinterpret_cast<__m128i*>(to);
        const __m128i a = _mm_loadu_si128(source);
        const __m128i b = _mm_loadu_si128(source + 1);
        const __m128i c = _mm_loadu_si128(source + 2);
        const __m128i d = _mm_loadu_si128(source + 3);
        _mm_storeu_si128(target, a);
        _mm_storeu_si128(target + 1, b);
        _mm_storeu_si128(target + 2, c);
        _mm_storeu_si128(target + 3, d);
    };
    // Every CR of a block of 64 bytes from one mask: where each line's copy
    // starts depends only on the mask, not on a load after the last CR, so
    // the copies of a block's lines overlap. Each copy reads up to 65 bytes
    // past the block.
    while (end - in >= 130) {
        uint64_t crs = 0;
        for (int i = 0; i < 4; ++i) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i));
            crs |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, cr)))}
                   << (16 * i);
        }
        const char* from = in;
        for (; crs != 0; crs &= crs - 1) {
            const char* const at = in + __builtin_ctzll(crs);
            copy64(out, from);
            out += at - from;
            *out++ = '\n';
            from = at + 1 + (at[1] == '\n' ? 1 : 0);
        }
        if (from < in + 64) {
            copy64(out, from);
            out += in + 64 - from;
            in += 64;
        } else {
            in = from;  // past the block by the LF of a CR LF, or at its end
        }
    }
#endif
    while (in < end) {
        const char c = *in++;
        if (c == '\r') {
            *out++ = '\n';
            in += in < end && *in == '\n' ? 1 : 0;
        } else {
            *out++ = c;
        }
    }
    return out;
}

class ObjPiece final : public LayoutPiece {
  public:
    ObjPiece(const LayoutModel& model, const StretchFacts& facts, bool kept, bool geometry,
             size_t expected, KeptSink* sink)
        : offset_(model.offset),
          noMaterial_(facts.noMaterial),
          resetSmoothing_(facts.resetSmoothing),
          kept_(kept) {
        if (geometry) {
            geometry_ = std::make_unique<ChunkGeometry>();
            geometry_->piece.Reserve(static_cast<uint64_t>(facts.records.positions), 0);
            geometry_->normals.reserve(static_cast<size_t>(3 * facts.records.normals));
        }
        if (sink != nullptr) {
            out_ = sink->Room(expected);
        } else {
            out_.reserve(expected);
        }
    }

    void Record(const ResolvedRecord& record) override { Write(out_, record); }

    void PlainRecords(std::string_view records) override {
        const size_t start = out_.size();
        if (std::memchr(records.data(), '\r', records.size()) == nullptr) {
            // Lines that end in LF alone, as most exports write them, are
            // their own output: one copy, with no room to clear first.
            out_.append(records);
            if (records.back() != '\n') {
                out_ += '\n';  // the model's last record, without a line end
            }
        } else {
            out_.resize(start + records.size() + 1);
            char* const begin = out_.data() + start;
            char* end = CopyWithLineFeeds(begin, records.data(), records.data() + records.size());
            if (end == begin || end[-1] != '\n') {
                *end++ = '\n';
            }
            out_.resize(static_cast<size_t>(end - out_.data()));
        }
        const char* const first = out_.data() + start;
        const char* const at = out_.data() + out_.size();
        if (geometry_) {
            for (const char* line = first; line < at;) {
                const char* const stop = std::find(line, at, '\n');
                const std::string_view written(line, static_cast<size_t>(stop - line));
                if (written[1] == ' ') {
                    geometry_->AddVertex(written);
                } else if (written[1] == 'n') {
                    geometry_->AddNormal(written);
                }
                line = stop + 1;
            }
        }
    }

    // The piece's text, its storage taken over, and the view's share of it.
    MergedDocument TakeText() {
        // Text that stays in memory gives back room that is not small.
        if (kept_ && out_.capacity() - out_.size() > out_.capacity() / 8) {
            out_.shrink_to_fit();
        }
        MergedDocument text;
        text.AppendOwned(std::move(out_));
        out_ = std::string();
        return text;
    }
    std::unique_ptr<ChunkGeometry>& Geometry() { return geometry_; }

  private:
    void Write(std::string& out, const ResolvedRecord& record) {
        const size_t start = out.size();
        switch (record.kind) {
            case RecordKind::Position:
            case RecordKind::TextureCoordinate:
            case RecordKind::Normal:
            case RecordKind::ParameterVertex:
                AppendNormalized(out, record.text);
                if (geometry_ && record.kind == RecordKind::Position) {
                    geometry_->AddVertex(
                        std::string_view(out).substr(start, out.size() - start - 1));
                } else if (geometry_ && record.kind == RecordKind::Normal) {
                    geometry_->AddNormal(
                        std::string_view(out).substr(start, out.size() - start - 1));
                }
                break;
            case RecordKind::Face:
            case RecordKind::Line:
            case RecordKind::Point: {
                if (!elementSeen_) {
                    elementSeen_ = true;
                    if (!materialSeen_ && !noMaterial_.empty()) {
                        out += "usemtl ";
                        out += noMaterial_;
                        out += '\n';
                    }
                    if (!smoothingSeen_ && resetSmoothing_) {
                        out += "s off\n";
                    }
                }
                // Written in a buffer first, with its line end: a corner
                // takes at most three numbers of 20 digits and their three
                // separators.
                const size_t element = out.size();
                const size_t most = record.keyword.size() + 64 * record.corners.size() + 1;
                char small[2048];
                std::string large;
                if (most > sizeof small) {
                    large.resize(most);
                }
                char* const begin = most > sizeof small ? large.data() : small;
                char* at = std::copy(record.keyword.begin(), record.keyword.end(), begin);
                const auto number = [&](int64_t value) {
                    at = WriteIndex(at, static_cast<uint64_t>(value));
                };
                for (const Corner& corner : record.corners) {
                    *at++ = ' ';
                    number(offset_.positions + corner.position + 1);
                    if (corner.textureCoordinate != Corner::kNone) {
                        *at++ = '/';
                        number(offset_.textureCoordinates + corner.textureCoordinate + 1);
                    } else if (corner.normal != Corner::kNone) {
                        *at++ = '/';
                    }
                    if (corner.normal != Corner::kNone) {
                        *at++ = '/';
                        number(offset_.normals + corner.normal + 1);
                    }
                }
                *at++ = '\n';
                out.append(begin, static_cast<size_t>(at - begin));
                if (geometry_ && record.kind == RecordKind::Face) {
                    geometry_->AddFace(
                        std::string_view(out).substr(element, out.size() - element - 1),
                        offset_.normals);
                }
                break;
            }
            case RecordKind::Group:
            case RecordKind::Object:
                AppendFields(out, record.fields, "g");
                break;
            case RecordKind::Material:
                materialSeen_ = true;
                out += "usemtl";
                if (!record.material.empty()) {
                    out += ' ';
                    out += record.material;
                }
                out += '\n';
                break;
            case RecordKind::Library:
                break;  // the merged library stands in for every source's
            case RecordKind::Smoothing:
            case RecordKind::Other:
                smoothingSeen_ = smoothingSeen_ || record.kind == RecordKind::Smoothing;
                AppendNormalized(out, record.text);
                break;
        }
    }

    const ElementCounts offset_;
    const std::string noMaterial_;
    const bool resetSmoothing_;
    const bool kept_;
    std::unique_ptr<ChunkGeometry> geometry_;
    std::string out_;
    bool elementSeen_ = false;
    bool materialSeen_ = false;
    bool smoothingSeen_ = false;
};

}  // namespace

ObjLayout::ObjLayout(std::string libraryLine, bool kept, Mesh* mesh, KeptSink* sink)
    : libraryLine_(std::move(libraryLine)), kept_(kept), sink_(sink), geometry_(mesh) {}

std::unique_ptr<LayoutPiece> ObjLayout::NewPieceFor(const LayoutModel& model,
                                                    const ElementCounts& /*before*/,
                                                    const StretchFacts& facts) {
    return std::make_unique<ObjPiece>(model, facts, kept_, geometry_.Asked(),
                                      facts.bytes + facts.bytes / 4 + 64, sink_);
}

void ObjLayout::Emit(LayoutOutput& output, std::string_view text) {
    if (!headerWritten_) {
        headerWritten_ = true;
        waiting_ += kKeptHeader;
        // Before every record: readers look a material up where it is used.
        waiting_ += libraryLine_;
    }
    waiting_ += text;
    if (text.empty() || waiting_.size() >= kBatch) {
        if (!waiting_.empty()) {
            output.Write(std::string_view(waiting_));
        }
        waiting_.clear();
    }
}

void ObjLayout::BeginModel(const LayoutModel& model, LayoutOutput& output) {
    // A file name may hold a line end or end in the continuation's
    // backslash: either would break the object's line into the records.
    std::string start = "o ";
    for (const char c : model.name) {
        const bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        start += control ? '_' : c;
    }
    if (start.back() == '\\') {
        start.back() = '_';
    }
    start += '\n';
    Emit(output, start);
    geometry_.BeginModel();
}

void ObjLayout::JoinPiece(LayoutPiece& piece, LayoutOutput& output) {
    auto& obj = static_cast<ObjPiece&>(piece);
    Emit(output, std::string_view());
    const MergedDocument text = obj.TakeText();
    if (!text.Empty()) {
        output.Write(text);
    }
    if (obj.Geometry()) {
        geometry_.Add(std::move(*obj.Geometry()));
        obj.Geometry().reset();
    }
}

std::vector<SideFile> ObjLayout::Finish(LayoutOutput& output) {
    geometry_.Finish();
    Emit(output, std::string_view());
    return {};
}

}  // namespace tessmoor::keep
