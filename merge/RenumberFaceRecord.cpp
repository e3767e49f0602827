// SPDX-License-Identifier: MIT
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>

#include "KeepAllRecords.h"
#include "MergeInternals.h"

namespace tessmoor {

namespace {

std::string Quoted(std::string_view field) {
    return "\"" + MergeError::Shown(field) + "\"";
}

// `last`: the field ends the record.
[[noreturn, gnu::noinline, gnu::cold]] void NotANumber(std::string_view field, bool last,
                                                       bool vertexIndicesOnly) {
    std::string reason;
    if (field.empty() && last) {
        reason = "a vertex reference is empty (the face ends in a blank)";
    } else if (field.empty()) {
        // Two blanks become one, so only three or more leave an empty field.
        reason = "a vertex reference is empty (three or more blanks between references?)";
    } else if (field.find('/') != std::string_view::npos && vertexIndicesOnly) {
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

// The failures are out of line, so that the renumbering, which inlines what
// it calls, stays small.

// The field [at, stop), by value: a pointer whose address is taken could be
// overwritten by any byte the renumbering writes.
std::string_view Piece(const char* at, const char* stop) {
    return std::string_view(at, static_cast<size_t>(stop - at));
}

[[noreturn, gnu::noinline, gnu::cold]] void BeforeTheFirst(std::string_view field,
                                                           int64_t verticesRead) {
    throw MergeError(MergeErrorKind::OutOfRange,
                     "relative vertex reference " + Quoted(field) +
                         " points before the first vertex of this model (" +
                         std::to_string(verticesRead) + " read so far)");
}

[[noreturn, gnu::noinline, gnu::cold]] void BeyondTheRange(std::string_view field,
                                                           int32_t vertexOffset) {
    throw MergeError(MergeErrorKind::Overflow,
                     "vertex reference " + Quoted(field) + " after adding the " +
                         std::to_string(vertexOffset) +
                         " vertices of earlier models is beyond 2147483647");
}

[[noreturn, gnu::noinline, gnu::cold]] void OutOfTheRange(std::string_view field,
                                                          keep::ReferenceRead read) {
    throw MergeError(MergeErrorKind::Overflow,
                     "vertex reference " + Quoted(field) +
                         (read == keep::ReferenceRead::TooLarge ? " is beyond 2147483647"
                                                                : " is below -2147483648"));
}

[[noreturn, gnu::noinline, gnu::cold]] void TooFewReferences(size_t references) {
    throw MergeError(MergeErrorKind::OutOfRange,
                     "a face needs at least three vertex references, this one has " +
                         std::to_string(references));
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

// For the rare long record: out of line, so that the renumbering of short
// ones, which inlines everything it calls, stays small.
class StringSink {
  public:
    explicit StringSink(std::string& out) : out_(&out) {}
    [[gnu::noinline]] void Put(char c) { *out_ += c; }
    [[gnu::noinline]] void Put(std::string_view text) { out_->append(text); }
    [[gnu::noinline]] void PutNumber(int64_t value) {
        char digits[24];
        out_->append(digits, WriteNumber(digits, value));
    }

  private:
    std::string* out_;
};

using keep::kRenumberedForm;
using keep::kVertexIndexForm;

// What the renumbering takes of a reference: its position, the other parts
// read for their form alone.
auto PositionInto(int64_t& position) {
    return [&position](keep::Element part, int64_t number) {
        if (part == keep::kVertex) {
            position = number;
        }
        return true;
    };
}

// Renumbers the fields of `text` after field 0 into `sink`. With
// `kNormalised` false, returns false as soon as it meets two blanks in a row,
// which the caller then normalises: most faces have none, and so need no
// copy. Flattened: with the reader, the number's text and the view's corners
// inlined, the common face is as quick as under a loop of its own.
template <keep::ReferenceForm kForm, bool kNormalised, class Sink>
[[gnu::flatten]] bool RenumberFieldsAs(Sink& out, std::string_view text, int32_t vertexOffset,
                                       int64_t verticesRead, FaceReach& reach) {
    constexpr bool vertexIndicesOnly = kForm.parts > 1;
    // In locals: the sink's writes through char* could otherwise be writes
    // to `reach` or to the sink itself.
    Sink sink = out;
    std::vector<uint32_t>* const corners = reach.corners;
    int64_t highest = reach.highest;
    std::string_view zero = reach.zero;
    if (corners != nullptr) {
        corners->clear();
    }
    const char* at = text.data();
    const char* const end = at + text.size();
    // Field 0 is the letter f: everything up to the first blank.
    const char* stop = at + 1;
    if (text.size() >= 2 && at[0] == 'f' && at[1] == ' ') {
        sink.Put('f');
    } else {
        const void* first = std::memchr(at, ' ', text.size());
        stop = first ? static_cast<const char*>(first) : end;
        sink.Put(std::string_view(at, static_cast<size_t>(stop - at)));
    }
    size_t field = 1;
    while (stop != end) {
        at = stop + 1;
        if (!kNormalised && at != end && *at == ' ') {
            return false;
        }
        sink.Put(' ');
        int64_t reference = 0;
        stop = at;
        const keep::ReferenceRead read =
            keep::ReadReference<kForm>(stop, end, PositionInto(reference));
        if (read == keep::ReferenceRead::NotAReference || (stop != end && *stop != ' '))
            [[unlikely]] {
            // The field is what stands up to the next blank.
            const void* blank = std::memchr(at, ' ', static_cast<size_t>(end - at));
            stop = blank ? static_cast<const char*>(blank) : end;
            const std::string_view piece(at, static_cast<size_t>(stop - at));
            if (field <= 3 || !piece.empty()) {
                // Every corner is a reference; an empty field after the third
                // is no corner, only blanks, and stays.
                NotANumber(piece, stop == end, vertexIndicesOnly);
            }
        } else {
            if (read != keep::ReferenceRead::Read) [[unlikely]] {
                OutOfTheRange(Piece(at, stop), read);
            }
            int64_t result = vertexOffset + reference;
            if (reference < 0) {
                // Relative: counted back from the model's last vertex read.
                result += verticesRead + 1;
                if (result <= vertexOffset) [[unlikely]] {
                    BeforeTheFirst(Piece(at, stop), verticesRead);
                }
            } else {
                highest = std::max(highest, reference);
                if (reference == 0 && zero.empty()) [[unlikely]] {
                    zero = Piece(at, stop);
                }
            }
            if (result > INT32_MAX) [[unlikely]] {
                BeyondTheRange(Piece(at, stop), vertexOffset);
            }
            sink.PutNumber(result);
            if (corners != nullptr) {
                corners->push_back(static_cast<uint32_t>(result - 1));
            }
        }
        ++field;
    }
    if (field < 4) {
        TooFewReferences(field - 1);
    }
    reach.highest = highest;
    reach.zero = zero;
    out = sink;
    return true;
}

template <class Sink>
bool RenumberFields(Sink& sink, std::string_view text, bool normalised, int32_t vertexOffset,
                    int64_t verticesRead, bool vertexIndicesOnly, FaceReach& reach) {
    if (vertexIndicesOnly) {
        return normalised ? RenumberFieldsAs<kVertexIndexForm, true>(sink, text, vertexOffset,
                                                                     verticesRead, reach)
                          : RenumberFieldsAs<kVertexIndexForm, false>(sink, text, vertexOffset,
                                                                      verticesRead, reach);
    }
    return normalised ? RenumberFieldsAs<kRenumberedForm, true>(sink, text, vertexOffset,
                                                                verticesRead, reach)
                      : RenumberFieldsAs<kRenumberedForm, false>(sink, text, vertexOffset,
                                                                 verticesRead, reach);
}

// Blank normalisation in one pass: each pair of blanks becomes one.
std::string_view Normalised(std::string_view record) {
    thread_local std::string normalised;
    normalised.clear();
    for (size_t i = 0; i < record.size(); ++i) {
        normalised += record[i];
        if (record[i] == ' ' && i + 1 < record.size() && record[i + 1] == ' ') {
            ++i;
        }
    }
    return normalised;
}

}  // namespace

void ZeroReference(std::string_view field) {
    throw MergeError(
        MergeErrorKind::OutOfRange,
        "vertex reference " + Quoted(field) + " is 0 (references count from 1, or back from -1)");
}

char* RenumberFaceInto(char* out, std::string_view faceRecord, int32_t vertexOffset,
                       int64_t verticesRead, const MergeOptions& options, FaceReach& reach) {
    BufferSink sink(out);
    if (RenumberFields(sink, faceRecord, false, vertexOffset, verticesRead,
                       options.vertexIndicesOnly, reach)) {
        return sink.End();
    }
    // Normalising only shortens the record, so its result fits too.
    BufferSink again(out);
    RenumberFields(again, Normalised(faceRecord), true, vertexOffset, verticesRead,
                   options.vertexIndicesOnly, reach);
    return again.End();
}

void AppendRenumberedFace(std::string& out, std::string_view faceRecord, int32_t vertexOffset,
                          int64_t verticesRead, const MergeOptions& options, FaceReach& reach) {
    // A field grows to at most 11 characters ("-2147483648"), so a short
    // record's result fits a buffer of 12 bytes per input byte.
    constexpr size_t kShort = 256;
    if (faceRecord.size() <= kShort) {
        char buffer[kShort * 12 + 16];
        out.append(buffer, RenumberFaceInto(buffer, faceRecord, vertexOffset, verticesRead, options,
                                            reach));
        return;
    }
    const size_t before = out.size();
    StringSink sink(out);
    if (!RenumberFields(sink, faceRecord, false, vertexOffset, verticesRead,
                        options.vertexIndicesOnly, reach)) {
        out.resize(before);
        RenumberFields(sink, Normalised(faceRecord), true, vertexOffset, verticesRead,
                       options.vertexIndicesOnly, reach);
    }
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
