// SPDX-License-Identifier: MIT
#include "KeepAllRecords.h"

#include <climits>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/Utf16.h"

namespace tessmoor::keep {

namespace {

constexpr std::string_view kSingular[kElements] = {"vertex", "texture coordinate", "normal",
                                                   "parameter vertex"};
constexpr std::string_view kPlural[kElements] = {"vertices", "texture coordinates", "normals",
                                                 "parameter vertices"};

std::string Quoted(std::string_view field) {
    return "\"" + MergeError::Shown(field) + "\"";
}

// One part of a reference, resolved within its model: its 0-based index
// among the model's records of its kind read so far.
int64_t Resolve(std::string_view part, std::string_view whole, size_t kind, const Counts& read) {
    int64_t value = 0;
    const char* at = part.data();
    const char* const last = part.data() + part.size();
    if (!ReadNumber(at, last, value) || at != last) {
        throw MergeError(MergeErrorKind::Conversion, std::string(kSingular[kind]) + " reference " +
                                                         Quoted(whole) + " is not a whole number");
    }
    const int64_t count = read[kind];
    int64_t inModel = value;
    if (value == 0) {
        throw MergeError(MergeErrorKind::OutOfRange,
                         std::string(kSingular[kind]) + " reference " + Quoted(whole) +
                             " is 0 (references count from 1, or back from -1)");
    }
    if (value < 0) {
        inModel = value < -count ? 0 : count + value + 1;
        if (inModel < 1) {
            throw MergeError(MergeErrorKind::OutOfRange,
                             "relative " + std::string(kSingular[kind]) + " reference " +
                                 Quoted(whole) + " points before the first " +
                                 std::string(kSingular[kind]) + " of this model (" +
                                 std::to_string(count) + " read so far)");
        }
    } else if (value > count) {
        throw MergeError(MergeErrorKind::OutOfRange,
                         std::string(kSingular[kind]) + " reference " + Quoted(whole) +
                             " points past the " + std::to_string(count) + " " +
                             std::string(kPlural[kind]) + " of this model read so far");
    }
    return inModel - 1;
}

// Of 64 bytes: their line ends (LF, CR), and the bytes that a plain record
// holds nowhere (a tab or other blank but ' ', a '#', a blank that another
// follows), bit i for byte i.
struct PlainWindow {
    uint64_t ends = 0;
    uint64_t odd = 0;
};

// The window of the 64 bytes at `at`, of which 65 may be read.
PlainWindow PlainWindowAt(const char* at) {
    PlainWindow bits;
    uint64_t controls = 0;  // tab, LF, vertical tab, form feed, CR and '#'
    uint64_t blanks = 0;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i nine = _mm_set1_epi8('\t');
    const __m128i four = _mm_set1_epi8(4);
    const __m128i hash = _mm_set1_epi8('#');
    const __m128i blank = _mm_set1_epi8(' ');
    for (int i = 0; i < 4; ++i) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * i));
        const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(here, lf), _mm_cmpeq_epi8(here, cr));
        // Tab, LF, vertical tab, form feed and CR are the bytes 9 to 13.
        const __m128i fromNine = _mm_sub_epi8(here, nine);
        const __m128i odd = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(fromNine, four), fromNine),
                                         _mm_cmpeq_epi8(here, hash));
        const auto mask = [&](__m128i hits) {
            return uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(hits))} << (16 * i);
        };
        bits.ends |= mask(ends);
        controls |= mask(odd);
        blanks |= mask(_mm_cmpeq_epi8(here, blank));
    }
#else
    for (int i = 0; i < 64; ++i) {
        const char c = at[i];
        bits.ends |= uint64_t{c == '\n' || c == '\r'} << i;
        controls |= uint64_t{(c >= '\t' && c <= '\r') || c == '#'} << i;
        blanks |= uint64_t{c == ' '} << i;
    }
#endif
    // A blank that another follows, the 65th byte's included.
    const uint64_t following = (blanks >> 1) | (uint64_t{at[64] == ' '} << 63);
    bits.odd = (controls & ~bits.ends) | (blanks & following);
    return bits;
}

}  // namespace

int64_t LongNumber(const char* first, const char* last, bool negative) {
    uint64_t magnitude = 0;
    for (; first < last; ++first) {
        if (__builtin_mul_overflow(magnitude, 10u, &magnitude) ||
            __builtin_add_overflow(magnitude, static_cast<unsigned>(*first - '0'), &magnitude)) {
            magnitude = UINT64_MAX;
            break;
        }
    }
    constexpr uint64_t kLargest = uint64_t{1} << 63;  // INT64_MIN's magnitude
    if (negative) {
        return magnitude >= kLargest ? INT64_MIN : -static_cast<int64_t>(magnitude);
    }
    return magnitude >= kLargest ? INT64_MAX : static_cast<int64_t>(magnitude);
}

const char* FirstOddByte(const char* at, const char* end) {
#if defined(__SSE2__)
    const __m128i nine = _mm_set1_epi8('\t');
    const __m128i four = _mm_set1_epi8(4);
    const __m128i blank = _mm_set1_epi8(' ');
    const __m128i hash = _mm_set1_epi8('#');
    for (; end - at >= 17; at += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
        // Tab, LF, vertical tab, form feed and CR are the bytes 9 to 13.
        const __m128i fromNine = _mm_sub_epi8(here, nine);
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(fromNine, four), fromNine);
        const __m128i odd =
            _mm_or_si128(_mm_or_si128(control, _mm_cmpeq_epi8(here, hash)),
                         _mm_and_si128(_mm_cmpeq_epi8(here, blank), _mm_cmpeq_epi8(next, blank)));
        const int hits = _mm_movemask_epi8(odd);
        if (hits != 0) {
            return at + __builtin_ctz(static_cast<unsigned>(hits));
        }
    }
#endif
    for (; at < end; ++at) {
        const char c = *at;
        if ((c >= '\t' && c <= '\r') || c == '#' || (c == ' ' && at + 1 < end && at[1] == ' ')) {
            return at;
        }
    }
    return end;
}

const char* PlainRecordsEnd(const char* at, const char* end, Counts& read, int64_t& records) {
    // The line ends and odd bytes of 64 bytes at once, for the records that
    // begin in them: a loop over each record's bytes is a guess at its
    // length that fails often.
    const char* window = at;
    bool loaded = false;
    PlainWindow bits;
    while (end - at >= 4 && at[0] == 'v') {
        size_t kind = kElements;
        const char* fields = at + 2;
        if (at[1] == ' ') {
            kind = kVertex;
        } else if (at[2] == ' ') {
            kind = at[1] == 't'   ? kTexture
                   : at[1] == 'n' ? kNormal
                   : at[1] == 'p' ? kParameter
                                  : kElements;
            ++fields;
        }
        if (kind == kElements || IsBlank(*fields)) {
            break;
        }
        const char* stop = nullptr;
        if (end - at > 64) {
            auto shift = static_cast<size_t>(at - window);
            if (!loaded || shift >= 64 || (bits.ends >> shift) == 0) {
                window = at;
                bits = PlainWindowAt(at);
                loaded = true;
                shift = 0;
            }
            const uint64_t ends = bits.ends >> shift;
            if (ends != 0) {
                const int length = __builtin_ctzll(ends);
                if (((bits.odd >> shift) & ((uint64_t{1} << length) - 1)) != 0) {
                    break;
                }
                stop = at + length;
            }
        }
        if (stop == nullptr) {
            // Near the end, or a record longer than the window.
            stop = FirstOddByte(fields, end);
            if (stop == end || (*stop != '\n' && *stop != '\r')) {
                break;
            }
        }
        if (stop[-1] == ' ' || stop[-1] == '\\') {
            break;
        }
        at = stop + (*stop == '\r' && stop + 1 < end && stop[1] == '\n' ? 2 : 1);
        ++read[kind];
        ++records;
    }
    return at;
}

size_t LastRecordEnd(const char* begin, const char* end, const char* from, Continued continued) {
    const char* const lowest = from != nullptr ? from : begin;
    const char* at = end;
    if (at > begin && at[-1] == '\r') {
        --at;
    }
    while (at > lowest) {
        const char* const stop = FindLastLineEnd(lowest, at);
        if (stop == nullptr) {
            return 0;
        }
        // The line end's first byte: the CR of a CR LF.
        const char* lineEnd = stop;
        if (*stop == '\n' && lineEnd > begin && lineEnd[-1] == '\r') {
            --lineEnd;
        }
        if (continued == Continued::Yes && lineEnd > begin && lineEnd[-1] == '\\') {
            at = lineEnd - 1;  // continued: the record goes on past it
            continue;
        }
        return static_cast<size_t>(stop + 1 - begin);
    }
    return 0;
}

std::string DecodeUtf16(std::string_view bytes, bool bigEndian) {
    std::string out;
    out.reserve(bytes.size() / 2 + bytes.size() / 8);
    const auto unit = [&](size_t at) -> uint32_t {
        const auto a = static_cast<unsigned char>(bytes[at]);
        const auto b = static_cast<unsigned char>(bytes[at + 1]);
        return bigEndian ? (uint32_t{a} << 8 | b) : (uint32_t{b} << 8 | a);
    };
    constexpr uint32_t kReplacement = 0xFFFD;
    size_t at = 0;
    for (; at + 1 < bytes.size(); at += 2) {
        const uint32_t code = unit(at);
        if (code >= 0xD800 && code < 0xDC00 && at + 3 < bytes.size()) {
            const uint32_t low = unit(at + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                AppendUtf8(out, 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00));
                at += 2;
                continue;
            }
        }
        AppendUtf8(out, code >= 0xD800 && code < 0xE000 ? kReplacement : code);
    }
    if (at < bytes.size()) {
        AppendUtf8(out, kReplacement);  // an odd last byte
    }
    return out;
}

std::string DecodeUtf32(std::string_view bytes, bool bigEndian) {
    std::string out;
    out.reserve(bytes.size() / 4 + bytes.size() / 16);
    constexpr uint32_t kReplacement = 0xFFFD;
    size_t at = 0;
    for (; at + 3 < bytes.size(); at += 4) {
        uint32_t code = 0;
        for (size_t i = 0; i < 4; ++i) {
            const auto byte = static_cast<unsigned char>(bytes[at + (bigEndian ? i : 3 - i)]);
            code = code << 8 | byte;
        }
        const bool valid = code < 0x110000 && (code < 0xD800 || code >= 0xE000);
        AppendUtf8(out, valid ? code : kReplacement);
    }
    if (at < bytes.size()) {
        AppendUtf8(out, kReplacement);  // a cut last character
    }
    return out;
}

std::string DecodeWide(std::string_view bytes, TextMark mark) {
    const std::string_view text = bytes.substr(MarkLength(mark));
    switch (mark) {
        case TextMark::Utf16Little:
        case TextMark::Utf16Big:
            return DecodeUtf16(text, mark == TextMark::Utf16Big);
        case TextMark::Utf32Little:
        case TextMark::Utf32Big:
            return DecodeUtf32(text, mark == TextMark::Utf32Big);
        case TextMark::None:
        case TextMark::Utf8:
            break;
    }
    return std::string(text);
}

void SplitFields(std::string_view record, std::vector<std::string_view>& fields,
                 bool stopAtComment) {
    fields.clear();
    size_t at = 0;
    const size_t size = record.size();
    while (at < size) {
        while (at < size && IsBlank(record[at])) {
            ++at;
        }
        if (at == size || (stopAtComment && record[at] == '#')) {
            return;
        }
        const size_t start = at;
        while (at < size && !IsBlank(record[at])) {
            ++at;
        }
        fields.push_back(record.substr(start, at - start));
    }
}

std::string_view RestAfterKeyword(std::string_view record) {
    size_t at = 0;
    while (at < record.size() && IsBlank(record[at])) {
        ++at;
    }
    while (at < record.size() && !IsBlank(record[at])) {
        ++at;
    }
    while (at < record.size() && IsBlank(record[at])) {
        ++at;
    }
    size_t end = record.size();
    while (end > at && IsBlank(record[end - 1])) {
        --end;
    }
    return record.substr(at, end - at);
}

void ResolveCorners(RecordKind kind, std::span<const std::string_view> references,
                    const Counts& read, std::vector<Corner>& corners) {
    // The forms a reference may take: parts (v, vt, vn) and whether vt may be
    // left out between two slashes.
    const bool face = kind == RecordKind::Face;
    const bool line = kind == RecordKind::Line;
    const size_t maxParts = face ? 3 : line ? 2 : 1;
    const size_t minReferences = face ? 3 : line ? 2 : 1;
    const std::string_view forms = face ? "v, v/vt, v/vt/vn or v//vn" : line ? "v or v/vt" : "v";
    const std::string_view what = face ? "face" : line ? "line" : "point";
    if (references.size() < minReferences) {
        throw MergeError(MergeErrorKind::OutOfRange, "a " + std::string(what) + " needs at least " +
                                                         std::to_string(minReferences) +
                                                         " references, this one has " +
                                                         std::to_string(references.size()));
    }
    corners.clear();
    for (const std::string_view whole : references) {
        std::string_view parts[3];
        size_t count = 0;
        size_t start = 0;
        for (;;) {
            const size_t slash = whole.find('/', start);
            if (count == maxParts) {
                count = maxParts + 1;  // too many
                break;
            }
            parts[count++] = whole.substr(
                start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
            if (slash == std::string_view::npos) {
                break;
            }
            start = slash + 1;
        }
        const bool emptyTexture = count == 3 && parts[1].empty();
        if (count > maxParts || parts[0].empty() || (count >= 2 && parts[count - 1].empty()) ||
            (count == 2 && parts[1].empty()) || (count == 3 && parts[2].empty())) {
            throw MergeError(
                MergeErrorKind::Conversion,
                "reference " + Quoted(whole) + " is not of the form " + std::string(forms));
        }
        Corner& corner = corners.emplace_back();
        corner.position = Resolve(parts[0], whole, kVertex, read);
        if (count >= 2 && !emptyTexture) {
            corner.textureCoordinate = Resolve(parts[1], whole, kTexture, read);
        }
        if (count == 3) {
            corner.normal = Resolve(parts[2], whole, kNormal, read);
        }
    }
}

namespace {

// A part's number as a 0-based index among the `count` records of its kind
// read so far; false for 0 and for one outside them (Resolve says which).
inline bool InModel(int64_t value, int64_t count, int64_t& index) {
    index = value > 0 ? value - 1 : count + value;
    return value != 0 && index >= 0 && index < count;
}

// The corners of the references from `at` on, up to what ends them: a line
// end, a '#' that begins a field, or `end`; nullptr for anything but
// references of the record's form that resolve, or too few of them.
// Flattened: the reader inlined three times leaves no room in the compiler's
// budget for the vector's append, which as a call costs a third of the scan.
template <ReferenceForm kForm>
[[gnu::flatten]] const char* ScanCornersOf(const char* at, const char* end, const Counts& read,
                                           std::vector<Corner>& corners) {
    // A face needs three references, a line two, a point one: as many as parts.
    constexpr size_t minReferences = kForm.parts;
    corners.clear();
    for (;;) {
        while (at < end && IsBlank(*at)) {
            ++at;
        }
        if (at == end || *at == '#' || *at == '\n' || *at == '\r') {
            break;
        }
        Corner& corner = corners.emplace_back();
        const auto take = [&](Element part, int64_t number) {
            return InModel(number, read[part],
                           part == kVertex    ? corner.position
                           : part == kTexture ? corner.textureCoordinate
                                              : corner.normal);
        };
        if (ReadReference<kForm>(at, end, take) != ReferenceRead::Read ||
            (at < end && !IsBlank(*at) && *at != '\n' && *at != '\r')) {
            return nullptr;
        }
    }
    return corners.size() >= minReferences ? at : nullptr;
}

const char* ScanCorners(RecordKind kind, const char* at, const char* end, const Counts& read,
                        std::vector<Corner>& corners) {
    switch (kind) {
        case RecordKind::Face:
            return ScanCornersOf<kFaceForm>(at, end, read, corners);
        case RecordKind::Line:
            return ScanCornersOf<kLineForm>(at, end, read, corners);
        default:
            return ScanCornersOf<kPointForm>(at, end, read, corners);
    }
}

}  // namespace

bool ResolveCornersInText(RecordKind kind, std::string_view references, const Counts& read,
                          std::vector<Corner>& corners) {
    // A record's text holds no line end: what ends its references is its end
    // or a comment.
    return ScanCorners(kind, references.data(), references.data() + references.size(), read,
                       corners) != nullptr;
}

const char* ResolveCornersOfLine(RecordKind kind, const char* at, const char* end,
                                 const Counts& read, std::vector<Corner>& corners) {
    const char* stop = ScanCorners(kind, at, end, read, corners);
    if (stop != nullptr && stop < end && *stop == '#') {
        stop = FindLineEnd(stop, end);
        if (stop[-1] == '\\') {
            return nullptr;  // a comment continued on the next line
        }
    }
    return stop == end ? nullptr : stop;
}

bool IsFreeFormWithReferences(std::string_view keyword) {
    static constexpr std::string_view kKeywords[] = {"curv", "curv2", "surf", "trim", "hole",
                                                     "scrv", "sp",    "con",  "parm"};
    for (const std::string_view k : kKeywords) {
        if (keyword == k) {
            return true;
        }
    }
    return false;
}

std::string_view ElementsName(size_t kind) {
    return kPlural[kind];
}

}  // namespace tessmoor::keep
