// SPDX-License-Identifier: MIT
// The keep-everything merge's record level, inside merge/: cutting text into
// records, fields, references and the decoding of the text itself.
#pragma once

#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Layout.h"
#include "Merge.h"

namespace tessmoor::keep {

// The kinds of record that references point at.
enum Element : size_t { kVertex, kTexture, kNormal, kParameter, kElements };

// Running counts of each kind.
using Counts = std::array<int64_t, kElements>;

// True for the blanks that separate fields: blank and tab (and the form feed
// and vertical tab some exporters leave).
inline bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\f' || c == '\v';
}

// Whether a backslash before a line end continues the record on the next
// line (keeping everything and the layouts read so), or every line is a
// record of its own (the default merge's records).
enum class Continued { Yes, No };

// Where the last whole record of [begin, end) ends, given that more bytes may
// follow: after a line end that no backslash continues (with Continued::No,
// after any line end), where a CR on the last byte does not count (it may be
// the first half of CR LF). 0 when none. Only line ends from `from` on are
// looked at (the bytes before were searched already): a record longer than
// the buffer costs one pass, not one a read.
size_t LastRecordEnd(const char* begin, const char* end, const char* from = nullptr,
                     Continued continued = Continued::Yes);

// Cuts the record that begins at `at`, before `end`: a line, or lines joined
// where a backslash stands before the line end (the backslash and line end
// become one blank, in `joined`, which is scratch; not with Continued::No).
// Lines end in LF, CR LF or CR. Sets `record` to its text, adds the lines it
// spans to `lines` and returns where the next record begins.
template <Continued kContinued = Continued::Yes>
const char* CutRecord(const char* at, const char* end, std::string& joined,
                      std::string_view& record, int64_t& lines) {
    const char* stop = FindLineEnd(at, end);
    const char* next = stop;
    const auto pass = [&] {
        ++lines;
        if (next < end) {
            next += (*next == '\r' && next + 1 < end && next[1] == '\n') ? 2 : 1;
        }
    };
    if (kContinued == Continued::No || stop == end || stop == at || stop[-1] != '\\') {
        pass();
        record = std::string_view(at, static_cast<size_t>(stop - at));
        return next;
    }
    joined.clear();
    for (;;) {
        const bool continued = stop < end && stop > at && stop[-1] == '\\';
        joined.append(at, static_cast<size_t>(stop - at - (continued ? 1 : 0)));
        pass();
        at = next;
        if (!continued || at >= end) {
            break;
        }
        joined += ' ';
        stop = FindLineEnd(at, end);
        next = stop;
    }
    record = joined;
    return at;
}

// Calls f(record, firstLine) for each record of [begin, end), as CutRecord
// cuts them. firstLine counts lines from 0 within the range. Returns the
// number of lines. This is the one cutter of records: every merge and the
// material libraries read through it.
template <Continued kContinued = Continued::Yes, class F>
int64_t ForEachRecord(const char* begin, const char* end, std::string& joined, F&& f) {
    int64_t lines = 0;
    const char* at = begin;
    while (at < end) {
        const int64_t first = lines;
        std::string_view record;
        at = CutRecord<kContinued>(at, end, joined, record, lines);
        f(record, first);
    }
    return lines;
}

// Each line a record of its own (Continued::No), which needs no scratch.
template <Continued kContinued, class F>
requires(kContinued == Continued::No) int64_t
    ForEachRecord(const char* begin, const char* end, F&& f) {
    std::string unused;
    return ForEachRecord<Continued::No>(begin, end, unused, std::forward<F>(f));
}

// Bit i set where block[i], of the 64 bytes at `block`, ends a line: a CR,
// or an LF that no CR of the block comes just before. The LF of a CR LF
// left out halves the line ends of text with CR LF to look at.
inline uint64_t LineEndBits(const char* block) {
    uint64_t lfs = 0;
    uint64_t crs = 0;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    for (int i = 0; i < 4; ++i) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
        lfs |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf)))}
               << (16 * i);
        crs |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, cr)))}
               << (16 * i);
    }
#else
    for (int i = 0; i < 64; ++i) {
        lfs |= uint64_t{block[i] == '\n'} << i;
        crs |= uint64_t{block[i] == '\r'} << i;
    }
#endif
    return crs | (lfs & ~(crs << 1));
}

// Calls f(line, index) for each line of [begin, end), without its line end
// (LF, CR LF or CR), with its 0-based index, and sets `lines` to their
// number: the records that ForEachRecord cuts, as long as no line is
// continued. Line ends are found 64 bytes at a time, so that a short line
// costs little more than its bytes. Stops and returns false at the first
// line that a backslash continues, where the records are ForEachRecord's;
// with Continued::No, where a backslash continues nothing, never stops.
template <Continued kContinued = Continued::Yes, class F>
bool ForEachUncontinuedLine(const char* begin, const char* end, int64_t& lines, F&& f) {
    lines = 0;
    const char* start = begin;
    const auto lineEnd = [&](const char* at) __attribute__((always_inline)) {
        if (at < start) {
            return true;  // the LF of a CR LF
        }
        if (kContinued == Continued::Yes && at > start && at[-1] == '\\') {
            return false;
        }
        f(std::string_view(start, static_cast<size_t>(at - start)), lines);
        ++lines;
        start = at + (*at == '\r' && at + 1 < end && at[1] == '\n' ? 2 : 1);
        return true;
    };
    const char* block = begin;
    for (; end - block >= 64; block += 64) {
        for (uint64_t bits = LineEndBits(block); bits != 0; bits &= bits - 1) {
            if (!lineEnd(block + __builtin_ctzll(bits))) {
                return false;
            }
        }
    }
    for (; block < end; ++block) {
        if ((*block == '\n' || *block == '\r') && !lineEnd(block)) {
            return false;
        }
    }
    if (start < end) {
        f(std::string_view(start, static_cast<size_t>(end - start)), lines);
        ++lines;
    }
    return true;
}

// The first byte at or after `at` that a plain record holds only at its
// end: a line end, a tab or other blank but ' ', a '#', or a blank that
// another follows; `end` when there is none.
const char* FirstOddByte(const char* at, const char* end);

// Where the run of plain Position, TextureCoordinate, Normal and
// ParameterVertex records that begins at `at` ends (at itself when the first
// record is none): records of one line, each "KEYWORD FIELD..." with its
// fields joined by one blank, no blank at either end, no tab or other blank,
// no '#', ended by a line end that no backslash continues. Adds each record
// to `read` and to `records`.
const char* PlainRecordsEnd(const char* at, const char* end, Counts& read, int64_t& records);

// Text with a UTF-16 byte-order mark (either order) as UTF-8; a lone half of
// a surrogate pair becomes U+FFFD. `bytes` starts after the mark.
std::string DecodeUtf16(std::string_view bytes, bool bigEndian);

// Text with a UTF-32 byte-order mark as UTF-8, as DecodeUtf16 does.
std::string DecodeUtf32(std::string_view bytes, bool bigEndian);

// Text that begins with `mark` (its mark included) as UTF-8: UTF-16 and
// UTF-32 decoded, the mark left out.
std::string DecodeWide(std::string_view bytes, TextMark mark);

// A record cut into its fields at runs of blanks, leading and trailing
// blanks left out; a comment (from a '#' that starts a field) left out too.
// `stopAtComment` false keeps a '#' inside a name.
void SplitFields(std::string_view record, std::vector<std::string_view>& fields,
                 bool stopAtComment = true);

// The text of `record` after its keyword, leading and trailing blanks left out
// (a name that may hold blanks: mtllib, newmtl, map paths).
std::string_view RestAfterKeyword(std::string_view record);

// The kind of a record by its keyword.
inline RecordKind KindOf(std::string_view keyword) {
    if (keyword.size() == 1) {
        switch (keyword[0]) {
            case 'v':
                return RecordKind::Position;
            case 'f':
                return RecordKind::Face;
            case 'l':
                return RecordKind::Line;
            case 'p':
                return RecordKind::Point;
            case 'g':
                return RecordKind::Group;
            case 'o':
                return RecordKind::Object;
            case 's':
                return RecordKind::Smoothing;
            default:
                return RecordKind::Other;
        }
    }
    if (keyword.size() == 2 && keyword[0] == 'v') {
        switch (keyword[1]) {
            case 't':
                return RecordKind::TextureCoordinate;
            case 'n':
                return RecordKind::Normal;
            case 'p':
                return RecordKind::ParameterVertex;
            default:
                return RecordKind::Other;
        }
    }
    if (keyword == "usemtl") {
        return RecordKind::Material;
    }
    if (keyword == "mtllib") {
        return RecordKind::Library;
    }
    return RecordKind::Other;
}

// The element counted by a record of kind Position, TextureCoordinate,
// Normal or ParameterVertex.
inline Element ElementOf(RecordKind kind) {
    return kind == RecordKind::Position            ? kVertex
           : kind == RecordKind::TextureCoordinate ? kTexture
           : kind == RecordKind::Normal            ? kNormal
                                                   : kParameter;
}

// The number that 1 to 8 digits make, given as the bytes of a word read
// little-endian with each digit's value in place of its character: the
// first digit in the lowest byte, zeros in the bytes below the word's
// first digit. Three multiplications in place of one a digit.
inline uint64_t DigitsValue(uint64_t digits) {
    digits = digits * 10 + (digits >> 8);
    constexpr uint64_t kMask = 0x000000FF000000FF;
    constexpr uint64_t kHundreds = 100 + (uint64_t{1000000} << 32);
    constexpr uint64_t kOnes = 1 + (uint64_t{10000} << 32);
    return ((digits & kMask) * kHundreds + ((digits >> 16) & kMask) * kOnes) >> 32;
}

// The value of the digits [first, last), negative or not, saturated at the
// 64-bit range.
int64_t LongNumber(const char* first, const char* last, bool negative);

// Reads a whole number from `at`: a '-' (or, with kPlus, a '+'), then
// decimal digits up to the first byte that is none. Its value saturates at
// the 64-bit range, so that any number of digits reads (a number beyond it
// lies outside every model either way). False, with `at` anywhere, when no
// digit follows the sign. With kWords, up to 7 digits are read in one word
// (see ReferenceForm::words). Always inlined: called out of line, the
// reader's pointer and number go through memory, which costs a fifth of a
// face's renumbering.
template <bool kPlus = false, bool kWords = true>
[[gnu::always_inline]] inline bool ReadNumber(const char*& at, const char* end, int64_t& value) {
    bool negative = false;
    if (at<end&& static_cast<unsigned char>(*at - '0')> 9) {
        // A sign, or no number.
        negative = *at == '-';
        at += (negative || (kPlus && *at == '+')) ? 1 : 0;
    }
    if constexpr (kWords && std::endian::native == std::endian::little) {
        // Up to 7 digits at once: the digit count varies from one reference
        // to the next, and a loop over them is a guess that fails often.
        if (end - at >= 8) {
            uint64_t word = 0;
            std::memcpy(&word, at, 8);
            const uint64_t digits = word ^ 0x3030303030303030;
            // A byte's top bit set unless it is 0 to 9: 118 takes 10 and up
            // to 128. A carry out of a byte that is no digit only reaches
            // those after it.
            const uint64_t others = ((digits + 0x7676767676767676) | digits) & 0x8080808080808080;
            if (others != 0) {
                const int count = __builtin_ctzll(others) >> 3;
                if (count == 0) {
                    return false;
                }
                const auto magnitude =
                    static_cast<int64_t>(DigitsValue(digits << (64 - 8 * count)));
                at += count;
                value = negative ? -magnitude : magnitude;
                return true;
            }
        }
    }
    const char* const first = at;
    uint64_t magnitude = 0;
    for (; at < end; ++at) {
        const auto digit = static_cast<unsigned>(static_cast<unsigned char>(*at)) - '0';
        if (digit > 9) {
            break;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (at == first) {
        return false;
    }
    if (at - first > 18) [[unlikely]] {
        // More than 18 digits may pass the 64-bit range.
        value = LongNumber(first, at, negative);
        return true;
    }
    value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

// What a reference may be, by the record that holds it and the mode that
// reads it.
struct ReferenceForm {
    // At most 1 part (v), 2 (v, v/vt) or 3 (v, v/vt, v/vt/vn, v//vn).
    size_t parts = 1;
    // Whether a '+' may stand before a part's digits.
    bool plus = false;
    // The range of the position part (v): a number outside it is read, and
    // told apart (TooLarge, TooSmall).
    int64_t lowest = INT64_MIN;
    int64_t highest = INT64_MAX;
    // Whether digits are read 8 bytes at a time, which pays where the text
    // goes on past most references (keeping everything reads a record where
    // its chunk goes on); a record that ends at its last number, as the
    // default merge's do, reads quicker a byte at a time.
    bool words = true;
};

// The forms of a face, a line and a point as keeping everything reads them.
inline constexpr ReferenceForm kFaceForm{3};
inline constexpr ReferenceForm kLineForm{2};
inline constexpr ReferenceForm kPointForm{1};
// The default merge's face: a sign either way, the position within its
// renumbering's 32 bits; with vertex indices only, the forms of a face, of
// which it keeps v.
inline constexpr ReferenceForm kRenumberedForm{1, true, INT32_MIN, INT32_MAX, false};
inline constexpr ReferenceForm kVertexIndexForm{3, true, INT32_MIN, INT32_MAX, false};

enum class ReferenceRead { Read, NotAReference, Refused, TooLarge, TooSmall };

// Reads the reference at `at`: its parts, each as ReadNumber reads it, joined
// by '/' as `kForm` allows (v, v/vt, v/vt/vn, v//vn), and stops at the first
// byte after them, which the caller tells whether it may end a reference.
// Hands each part to `take(element, number)` as it is read (kVertex, then
// kTexture unless the form is v//vn, then kNormal), the number as written
// (1 for the first record, -1 for the last one read), so that a mode
// resolves it at once; `take` returns false to refuse it. This is the one
// reader of references: every mode reads faces, lines and points through
// it. NotAReference for a part without digits (a slash with nothing after
// it, "/1", "1//" where v//vn is not allowed); Refused where `take` said so;
// TooLarge or TooSmall for a position outside the form's range, once the
// whole reference is read. The form is a constant, so that each reader is
// compiled for its own.
template <ReferenceForm kForm, class Take>
[[gnu::always_inline]] inline ReferenceRead ReadReference(const char*& at, const char* end,
                                                          Take&& take) {
    int64_t position = 0;
    if (!ReadNumber<kForm.plus, kForm.words>(at, end, position)) {
        return ReferenceRead::NotAReference;
    }
    if (!take(kVertex, position)) {
        return ReferenceRead::Refused;
    }
    if constexpr (kForm.parts > 1) {
        if (at < end && *at == '/') {
            ++at;
            if (kForm.parts < 3 || at == end || *at != '/') {
                int64_t texture = 0;
                if (!ReadNumber<kForm.plus, kForm.words>(at, end, texture)) {
                    return ReferenceRead::NotAReference;
                }
                if (!take(kTexture, texture)) {
                    return ReferenceRead::Refused;
                }
            }
            if (kForm.parts > 2 && at < end && *at == '/') {
                ++at;
                int64_t normal = 0;
                if (!ReadNumber<kForm.plus, kForm.words>(at, end, normal)) {
                    return ReferenceRead::NotAReference;
                }
                if (!take(kNormal, normal)) {
                    return ReferenceRead::Refused;
                }
            }
        }
    }
    return position > kForm.highest  ? ReferenceRead::TooLarge
           : position < kForm.lowest ? ReferenceRead::TooSmall
                                     : ReferenceRead::Read;
}

// Resolves the references of a Face, Line or Point record (`references`, the
// fields after its keyword) into `corners`, each part a 0-based index among
// the model's records of its kind read before it (`read`). Throws MergeError
// (no file or line): Conversion for a reference not of the record's form or
// not a whole number, OutOfRange for too few references or one that is 0,
// points past the records read so far or before the first.
void ResolveCorners(RecordKind kind, std::span<const std::string_view> references,
                    const Counts& read, std::vector<Corner>& corners);

// The same for the references of a record's text after its keyword
// (`references`), in one scan without splitting it into fields. False, with
// `corners` in no particular state, for anything but references of the
// record's form that resolve within the model (ResolveCorners then says
// what is wrong with them).
bool ResolveCornersInText(RecordKind kind, std::string_view references, const Counts& read,
                          std::vector<Corner>& corners);

// The same for a record of one line whose references begin at `at`: the
// line end that ends it, or nullptr where ResolveCornersInText says no, the
// line is continued or it has no line end before `end`.
const char* ResolveCornersOfLine(RecordKind kind, const char* at, const char* end,
                                 const Counts& read, std::vector<Corner>& corners);

// True for the keywords of free-form geometry, whose references to curves,
// surfaces and parameter vertices this merge cannot renumber.
bool IsFreeFormWithReferences(std::string_view keyword);

// The plural name of an element kind as messages write it ("vertices").
std::string_view ElementsName(size_t kind);

}  // namespace tessmoor::keep
