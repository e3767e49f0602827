// SPDX-License-Identifier: MIT
// The keep-everything merge's record level, inside merge/: cutting text into
// records, fields, references and the decoding of the text itself.
#pragma once

#include <array>
#include <cstdint>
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
