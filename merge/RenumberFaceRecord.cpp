#include <charconv>
#include <climits>

#include "Merge.h"

namespace tessmoor {

namespace {

std::string Quoted(std::string_view field) {
    std::string text = "\"";
    for (const char c : field) {
        if (c == '\t') {
            text += "\\t";
        } else {
            text += c;
        }
    }
    return text + "\"";
}

enum class Parse { Number, NotANumber, TooLarge };

// An optionally signed decimal integer, the whole field; leading zeros allowed.
Parse ParseReference(std::string_view field, int64_t& value) {
    const char* begin = field.data();
    const char* end = begin + field.size();
    if (begin != end && *begin == '+') {
        ++begin;
        if (begin == end || *begin < '0' || *begin > '9') {
            return Parse::NotANumber;
        }
    }
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (error == std::errc::result_out_of_range) {
        return stop == end ? Parse::TooLarge : Parse::NotANumber;
    }
    if (error != std::errc() || stop != end) {
        return Parse::NotANumber;
    }
    if (value < INT32_MIN || value > INT32_MAX) {
        return Parse::TooLarge;
    }
    return Parse::Number;
}

[[noreturn]] void NotANumber(std::string_view field) {
    std::string reason;
    if (field.empty()) {
        reason = "a vertex reference is empty (more than one blank between references?)";
    } else if (field.find('/') != std::string_view::npos) {
        reason = "vertex reference " + Quoted(field) +
                 " is not a whole number (texture and normal indices are not supported)";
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
                 int64_t verticesRead) {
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
    }
    if (result > INT32_MAX) {
        throw MergeError(MergeErrorKind::Overflow,
                         "vertex reference " + Quoted(field) + " after adding the " +
                             std::to_string(vertexOffset) +
                             " vertices of earlier models is beyond 2147483647");
    }
    return result;
}

void AppendNumber(std::string& out, int64_t value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

}  // namespace

void AppendRenumberedFace(std::string& out, std::string_view faceRecord, int32_t vertexOffset,
                          int64_t verticesRead) {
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

    size_t field = 0;
    size_t begin = 0;
    for (;;) {
        const size_t blank = text.find(' ', begin);
        const size_t end = blank == std::string_view::npos ? text.size() : blank;
        const std::string_view piece = text.substr(begin, end - begin);
        if (field > 0) {
            out += ' ';
        }
        int64_t reference = 0;
        const Parse parsed = field == 0 ? Parse::NotANumber : ParseReference(piece, reference);
        if (field == 0) {
            out.append(piece);
        } else if (parsed == Parse::Number) {
            AppendNumber(out, Renumber(piece, reference, vertexOffset, verticesRead));
        } else if (parsed == Parse::TooLarge) {
            throw MergeError(MergeErrorKind::Overflow,
                             "vertex reference " + Quoted(piece) + " is beyond 2147483647");
        } else if (field <= 3) {
            NotANumber(piece);
        } else {
            out.append(piece);  // not a reference: kept as it stands
        }
        ++field;
        if (blank == std::string_view::npos) {
            break;
        }
        begin = blank + 1;
    }
    if (field < 4) {
        throw MergeError(MergeErrorKind::OutOfRange,
                         "a face needs at least three vertex references, this one has " +
                             std::to_string(field - 1));
    }
}

std::string RenumberFaceRecord(std::string_view faceRecord, int32_t vertexOffset,
                               int64_t verticesRead) {
    std::string out;
    out.reserve(faceRecord.size() + 16);
    AppendRenumberedFace(out, faceRecord, vertexOffset, verticesRead);
    return out;
}

}  // namespace tessmoor
