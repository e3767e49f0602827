// SPDX-License-Identifier: MIT
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>

#include "MergeInternals.h"

namespace tessmoor {

namespace {

std::string Quoted(std::string_view field) {
    return "\"" + MergeError::Shown(field) + "\"";
}

enum class Parse { Number, NotANumber, TooLarge, TooSmall };

// `last`: the field ends the record.
[[noreturn]] void NotANumber(std::string_view field, bool last, const MergeOptions& options) {
    std::string reason;
    if (field.empty() && last) {
        reason = "a vertex reference is empty (the face ends in a blank)";
    } else if (field.empty()) {
        // Two blanks become one, so only three or more leave an empty field.
        reason = "a vertex reference is empty (three or more blanks between references?)";
    } else if (field.find('/') != std::string_view::npos && options.vertexIndicesOnly) {
        reason = "vertex reference " + Quoted(field) +
                 " is neither a whole number nor of the form v/vt, v/vt/vn or v//vn";
    } else if (field.find('/') != std::string_view::npos) {
        reason = "vertex reference " + Quoted(field) + " is not a whole number (" +
                 std::string(kIndicesNotSupported) +
                 "; export the model without texture coordinates and normals)";
    } else if (field.find('\t') != std::string_view::npos) {
        reason = "vertex reference " + Quoted(field) +
                 " is not a whole number (references must be separated by blanks, not tabs)";
    } else {
        reason = "vertex reference " + Quoted(field) + " is not a whole number";
    }
    throw MergeError(MergeErrorKind::Conversion, reason);
}

// The renumbered reference, or a failure naming the field.
int64_t Renumber(std::string_view field, int64_t reference, int32_t vertexOffset,
                 int64_t verticesRead, FaceReach& reach) {
    int64_t result;
    if (reference < 0) {
        const int64_t inModel = verticesRead + reference + 1;
        if (inModel < 1) {
            throw MergeError(MergeErrorKind::OutOfRange,
                             "relative vertex reference " + Quoted(field) +
                                 " points before the first vertex of this model (" +
                                 std::to_string(verticesRead) + " read so far)");
        }
        result = vertexOffset + inModel;
    } else {
        result = vertexOffset + reference;
        reach.highest = std::max(reach.highest, reference);
        reach.zero = reach.zero || reference == 0;
    }
    if (result > INT32_MAX) {
        throw MergeError(MergeErrorKind::Overflow,
                         "vertex reference " + Quoted(field) + " after adding the " +
                             std::to_string(vertexOffset) +
                             " vertices of earlier models is beyond 2147483647");
    }
    return result;
}

// Decimal text of a renumbered reference: the vertices of earlier models plus
// a reference that is at least 0 or, relative, resolved to at least 1, and at
// most 2147483647; never negative, so at most 10 digits. std::to_chars writes
// it fastest as an unsigned 32-bit value.
char* WriteNumber(char* at, int64_t value) {
    return std::to_chars(at, at + 10, static_cast<uint32_t>(value)).ptr;
}

// Where the renumbered record goes: straight into a buffer that is known to be
// large enough (the common, short record), or appended piece by piece.
class BufferSink {
  public:
    explicit BufferSink(char* at) : at_(at) {}
    void Put(char c) { *at_++ = c; }
    void Put(std::string_view text) {
        std::memcpy(at_, text.data(), text.size());
        at_ += text.size();
    }
    void PutNumber(int64_t value) { at_ = WriteNumber(at_, value); }
    char* End() const { return at_; }

  private:
    char* at_;
};

class StringSink {
  public:
    explicit StringSink(std::string& out) : out_(out) {}
    void Put(char c) { out_ += c; }
    void Put(std::string_view text) { out_.append(text); }
    void PutNumber(int64_t value) {
        char digits[24];
        out_.append(digits, WriteNumber(digits, value));
    }

  private:
    std::string& out_;
};

// Reads one field: an optionally signed run of decimal digits up to the next
// blank. Returns where the field ends.
const char* ReadField(const char* at, const char* end, Parse& parsed, int64_t& value) {
    bool negative = false;
    if (at < end && (*at == '-' || *at == '+')) {
        negative = *at == '-';
        ++at;
    }
    const char* const digits = at;
    uint64_t magnitude = 0;
    bool tooLarge = false;
    for (; at < end && *at != ' '; ++at) {
        const auto digit = static_cast<unsigned>(static_cast<unsigned char>(*at) - '0');
        if (digit > 9) {
            parsed = Parse::NotANumber;
            const void* blank = std::memchr(at, ' ', static_cast<size_t>(end - at));
            return blank ? static_cast<const char*>(blank) : end;
        }
        magnitude = magnitude * 10 + digit;
        tooLarge = tooLarge || magnitude > uint64_t{1} << 32;
    }
    if (at == digits) {
        parsed = Parse::NotANumber;
        return at;
    }
    const auto signedValue =
        negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    if (tooLarge || signedValue < INT32_MIN || signedValue > INT32_MAX) {
        parsed = negative ? Parse::TooSmall : Parse::TooLarge;
    } else {
        parsed = Parse::Number;
        value = signedValue;
    }
    return at;
}

// A reference of the form v/vt, v/vt/vn or v//vn, each part an optionally
// signed whole number: parses v. Any other form is NotANumber.
Parse VertexIndex(std::string_view field, int64_t& value) {
    const size_t first = field.find('/');
    if (first == std::string_view::npos) {
        return Parse::NotANumber;
    }
    const std::string_view rest = field.substr(first + 1);
    const size_t second = rest.find('/');
    const auto whole = [](std::string_view part) {
        Parse parsed = Parse::NotANumber;
        int64_t ignored = 0;
        const char* end = ReadField(part.data(), part.data() + part.size(), parsed, ignored);
        return end == part.data() + part.size() && parsed != Parse::NotANumber;
    };
    const bool partsValid =
        second == std::string_view::npos
            ? whole(rest)
            : (second == 0 || whole(rest.substr(0, second))) && whole(rest.substr(second + 1));
    if (!partsValid) {
        return Parse::NotANumber;
    }
    Parse parsed = Parse::NotANumber;
    const std::string_view vertex = field.substr(0, first);
    const char* end = ReadField(vertex.data(), vertex.data() + vertex.size(), parsed, value);
    return end == vertex.data() + vertex.size() ? parsed : Parse::NotANumber;
}

template <class Sink>
void Renumbered(Sink& sink, std::string_view text, int32_t vertexOffset, int64_t verticesRead,
                const MergeOptions& options, FaceReach& reach) {
    const char* at = text.data();
    const char* const end = at + text.size();
    // Field 0 is the letter f: everything up to the first blank.
    const void* first = std::memchr(at, ' ', text.size());
    const char* stop = first ? static_cast<const char*>(first) : end;
    sink.Put(std::string_view(at, static_cast<size_t>(stop - at)));
    size_t field = 1;
    while (stop != end) {
        at = stop + 1;
        sink.Put(' ');
        Parse parsed = Parse::NotANumber;
        int64_t reference = 0;
        stop = ReadField(at, end, parsed, reference);
        const std::string_view piece(at, static_cast<size_t>(stop - at));
        if (parsed == Parse::NotANumber && options.vertexIndicesOnly) {
            parsed = VertexIndex(piece, reference);
        }
        if (parsed == Parse::Number) {
            sink.PutNumber(Renumber(piece, reference, vertexOffset, verticesRead, reach));
        } else if (parsed == Parse::TooLarge) {
            throw MergeError(MergeErrorKind::Overflow,
                             "vertex reference " + Quoted(piece) + " is beyond 2147483647");
        } else if (parsed == Parse::TooSmall) {
            throw MergeError(MergeErrorKind::Overflow,
                             "vertex reference " + Quoted(piece) + " is below -2147483648");
        } else if (field <= 3 || !piece.empty()) {
            // Every corner is a reference; an empty field after the third is
            // no corner, only blanks, and stays.
            NotANumber(piece, stop == end, options);
        }
        ++field;
    }
    if (field < 4) {
        throw MergeError(MergeErrorKind::OutOfRange,
                         "a face needs at least three vertex references, this one has " +
                             std::to_string(field - 1));
    }
}

// The face that exporters write: "f", then three or more whole numbers of at
// most ten digits, optionally negative, each after one blank, every result in
// range. Writes its renumbered record (as Renumbered would) from `out` on and
// returns where it ends; nullptr for any other record (two blanks in a row, a
// trailing blank, a sign '+', a leading zero run, texture parts, a failure),
// which the general path then takes from the start.
char* RenumberCommonFace(char* out, std::string_view text, int32_t vertexOffset,
                         int64_t verticesRead, FaceReach& reach) {
    const char* at = text.data();
    const char* const end = at + text.size();
    if (text.size() < 2 || at[0] != 'f' || at[1] != ' ') {
        return nullptr;
    }
    *out++ = 'f';
    ++at;
    int references = 0;
    int64_t most = 0;
    while (at != end) {
        ++at;  // the blank
        *out++ = ' ';
        const bool negative = at != end && *at == '-';
        at += negative ? 1 : 0;
        const char* const digits = at;
        uint64_t magnitude = 0;
        for (; at != end; ++at) {
            const auto digit = static_cast<unsigned>(static_cast<unsigned char>(*at) - '0');
            if (digit > 9) {
                break;
            }
            magnitude = magnitude * 10 + digit;
        }
        if (at == digits || at - digits > 10 ||
            (at != end && (*at != ' ' || at + 1 == end || at[1] == ' '))) {
            return nullptr;
        }
        const auto reference =
            negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
        if (reference < INT32_MIN || reference > INT32_MAX) {
            return nullptr;
        }
        const int64_t inModel = reference < 0 ? verticesRead + reference + 1 : reference;
        const int64_t result = vertexOffset + inModel;
        if ((reference < 0 && inModel < 1) || reference == 0 || result > INT32_MAX) {
            return nullptr;
        }
        most = std::max(most, reference);
        out = WriteNumber(out, result);
        ++references;
    }
    if (references < 3) {
        return nullptr;
    }
    reach.highest = std::max(reach.highest, most);
    return out;
}

}  // namespace

char* RenumberCommonFaceInto(char* out, std::string_view faceRecord, int32_t vertexOffset,
                             int64_t verticesRead, FaceReach& reach) {
    return RenumberCommonFace(out, faceRecord, vertexOffset, verticesRead, reach);
}

char* RenumberCommonFaceInto(char* out, std::string_view faceRecord, int32_t vertexOffset,
                             int64_t verticesRead) {
    FaceReach reach;
    return RenumberCommonFace(out, faceRecord, vertexOffset, verticesRead, reach);
}

void AppendRenumberedFace(std::string& out, std::string_view faceRecord, int32_t vertexOffset,
                          int64_t verticesRead, const MergeOptions& options, FaceReach& reach) {
    // A field grows to at most 11 characters ("-2147483648"), so a short
    // record's result fits a buffer of 12 bytes per input byte.
    constexpr size_t kShort = 256;
    if (faceRecord.size() <= kShort) {
        char buffer[kShort * 12 + 16];
        if (char* end = RenumberCommonFace(buffer, faceRecord, vertexOffset, verticesRead, reach)) {
            out.append(buffer, static_cast<size_t>(end - buffer));
            return;
        }
    }
    // Blank normalisation in one pass: each pair of blanks becomes one.
    thread_local std::string normalised;
    std::string_view text = faceRecord;
    if (faceRecord.find("  ") != std::string_view::npos) {
        normalised.clear();
        for (size_t i = 0; i < faceRecord.size(); ++i) {
            normalised += faceRecord[i];
            if (faceRecord[i] == ' ' && i + 1 < faceRecord.size() && faceRecord[i + 1] == ' ') {
                ++i;
            }
        }
        text = normalised;
    }
    if (text.size() <= kShort) {
        char buffer[kShort * 12 + 16];
        BufferSink sink(buffer);
        Renumbered(sink, text, vertexOffset, verticesRead, options, reach);
        out.append(buffer, sink.End());
        return;
    }
    StringSink sink(out);
    Renumbered(sink, text, vertexOffset, verticesRead, options, reach);
}

void AppendRenumberedFace(std::string& out, std::string_view faceRecord, int32_t vertexOffset,
                          int64_t verticesRead, const MergeOptions& options) {
    FaceReach reach;
    AppendRenumberedFace(out, faceRecord, vertexOffset, verticesRead, options, reach);
}

std::string RenumberFaceRecord(std::string_view faceRecord, int32_t vertexOffset,
                               int64_t verticesRead, const MergeOptions& options) {
    std::string out;
    out.reserve(faceRecord.size() + 16);
    AppendRenumberedFace(out, faceRecord, vertexOffset, verticesRead, options);
    return out;
}

}  // namespace tessmoor
