// SPDX-License-Identifier: MIT
#include <climits>
#include <cstring>
#include <memory>

#include "KeepAllRecords.h"
#include "MergeInternals.h"

namespace tessmoor {

// The two bytes beyond the record are room for the CR LF that ends a filled slot.
void SlotArray::Fill(MergedDocument& text, int64_t slot, std::string_view record) {
    FillWith(text, slot, record.size() + 2, [&](std::string& out) { out.append(record); });
}

// Describes an array that holds one filled slot, whose text lies from `from` up to but not
// including `to`. Whatever range was noted before is replaced.
void SlotArray::Took(int64_t slot, uint64_t from, uint64_t to) {
    first_ = last_ = slot;
    filled_ = 1;
    from_ = from;
    to_ = to;
}

// Spaces stand for the distance from one filled slot to the next. With first_ at 5, the text "v
// 1\r\n  v 2\r\n" gives slot 5 and, two spaces later, slot 7. Each returned string keeps its CR
// LF.
std::vector<std::pair<int64_t, std::string>> SlotArray::Filled(const MergedDocument& text) const {
    // Filled slots begin "v " or "f " and end in CR LF, and records hold no
    // line end, so the joined form parses back unambiguously.
    std::vector<std::pair<int64_t, std::string>> slots;
    const std::string joined = text.Slice(from_, to_ - from_).ToString();
    int64_t slot = first_;
    size_t at = 0;
    while (at < joined.size()) {
        const size_t start = joined.find_first_not_of(' ', at);
        // Only spaces are left, so no filled slot follows.
        if (start == std::string::npos) {
            break;
        }
        slot += static_cast<int64_t>(start - at);
        const size_t end = joined.find("\r\n", start) + 2;
        slots.emplace_back(slot, joined.substr(start, end - start));
        at = end;
    }
    return slots;
}

// Meant for the very first record of a model, where a byte order mark would stand; text with no
// mark or a UTF-8 one passes.
void RefuseOtherEncodings(std::string_view firstRecord) {
    const TextMark mark = MarkOf(firstRecord);
    if (mark != TextMark::None && mark != TextMark::Utf8) {
        throw MergeError(MergeErrorKind::Encoding,
                         std::string(EncodingName(mark)) + " text; save it as UTF-8");
    }
}

// Built from the reach that Face() keeps, once the model's vertex count is known. A highest
// reference of 9 in a model of 8 reads: vertex reference "9" points past the 8 vertices of this
// model.
MergeError PastTheModel(const ForwardReach& reach, int64_t vertices) {
    MergeError error(MergeErrorKind::OutOfRange,
                     "vertex reference \"" + std::to_string(reach.highest) + "\" points past the " +
                         std::to_string(vertices) + (vertices == 1 ? " vertex" : " vertices") +
                         " of this model");
    error.SetRecord(reach.line, reach.record);
    return error;
}

MergeError TooManyVertices(int64_t line, std::string_view text) {
    MergeError error(MergeErrorKind::Overflow, "the merge has more than 2147483647 vertices");
    error.SetRecord(line, text);
    return error;
}

namespace {

// A short face's result fits 12 bytes for each of its own (see
// RenumberFaceInto); longer ones are appended to their text.
constexpr size_t kShortFace = 256;

}  // namespace

// Short records go through a buffer of each thread's own.
constexpr size_t kStaged = size_t{64} << 10;

// The buffers are made on a thread's first call and reused by each later scanner on it. Two
// scanners with staged text on one thread would overwrite each other, so one must be finished
// before the next begins.
char* StagingBuffer(int which) {
    thread_local const std::unique_ptr<char[]> buffers[2] = {
        std::unique_ptr<char[]>(new char[kStaged]), std::unique_ptr<char[]>(new char[kStaged])};
    return buffers[which].get();
}

// mergeBefore_ holds the vertices of the models before this one, so that verticesRead_ alone needs
// counting. With 1000 in the merge and 200 of them in this model it is 800; five vertices later
// the sums are 205 and 1005.
RunScanner::RunScanner(const MergeOptions& options, SourceModelSlots& slots,
                       MergedDocument& vertexText, MergedDocument& faceText)
    : options_(options),
      slots_(slots),
      offset_(static_cast<int32_t>(slots.place.vertexOffset)),
      verticesRead_(slots.place.modelVertices),
      mergeBefore_(slots.place.mergeVertices - slots.place.modelVertices),
      vertices_(vertexText, StagingBuffer(0), kStaged),
      faces_(faceText, StagingBuffer(1), kStaged) {}

void RunScanner::Vertex(int64_t record, std::string_view text) {
    // Tested before the vertex is stored or counted, so the merge can reach exactly 2147483647
    // vertices and the next one is refused.
    if (mergeBefore_ + verticesRead_ == INT32_MAX) {
        throw TooManyVertices(record + 1, text);
    }
    if (!slots_.vertexSlots.FillStaged(vertices_, record, text.size(), [&](char* out) {
            std::memcpy(out, text.data(), text.size());
            return out + text.size();
        })) {
        // The staged way declined the record, so it is written straight to the text.
        slots_.vertexSlots.Fill(vertices_.Text(), record, text);
    }
    if (options_.geometry != nullptr) {
        slots_.geometry.AddVertex(text);
    }
    ++verticesRead_;
}

void RunScanner::Face(int64_t record, std::string_view text) {
    FaceReach reach;
    if (options_.geometry != nullptr) {
        // The view takes the renumbered references as they are read.
        thread_local std::vector<uint32_t> corners;
        reach.corners = &corners;
    }
    try {
        // The staged way needs a worst-case size up front: 256 bytes ask for at most 256 * 12 + 16
        // = 3088, well within the buffer. A longer face, or one that FillStaged declines, is
        // renumbered into a string instead.
        if (text.size() > kShortFace ||
            !slots_.faceSlots.FillStaged(faces_, record, text.size() * 12 + 16, [&](char* out) {
                return RenumberFaceInto(out, text, offset_, verticesRead_, options_, reach);
            })) {
            // A renumbered face grows by a few digits at most.
            slots_.faceSlots.FillWith(
                faces_.Text(), record, text.size() + 48, [&](std::string& out) {
                    AppendRenumberedFace(out, text, offset_, verticesRead_, options_, reach);
                });
        }
        // Kept inside the try so that a MergeError raised for the zero reference also gets its
        // line and text.
        if (!reach.zero.empty()) {
            ZeroReference(reach.zero);
        }
    } catch (MergeError& error) {
        error.SetRecord(record + 1, text);
        throw;
    }
    // Known to name a vertex of this model only once it is read.
    if (reach.highest > verticesRead_ && reach.highest > slots_.reach.highest) {
        constexpr size_t kQuoted = 128;  // more than a message shows
        slots_.reach = {reach.highest, record + 1, std::string(text.substr(0, kQuoted))};
    }
    if (reach.corners != nullptr) {
        slots_.geometry.AddFace(*reach.corners);
    }
}

// Must follow the last record, as staged text may still sit in the buffers until it is flushed.
void RunScanner::Finish() {
    vertices_.Flush();
    faces_.Flush();
}

// Handles one run of a model's bytes. Numbering starts at place.firstRecord, so slots and error
// lines count from the start of the model even when the run begins in its middle.
void ScanSourceModel(std::string_view bytes, bool modelStart, const MergeOptions& options,
                     SourceModelSlots& slots, MergedDocument& vertexText,
                     MergedDocument& faceText) {
    if (modelStart && bytes.starts_with(kByteOrderMark)) {
        bytes.remove_prefix(kByteOrderMark.size());
    }
    RunScanner scanner(options, slots, vertexText, faceText);
    int64_t record = slots.place.firstRecord;
    keep::ForEachRecord<keep::Continued::No>(
        bytes.data(), bytes.data() + bytes.size(), [&](std::string_view text, int64_t) {
            // True only in the run that holds the model's first record.
            if (record == 0) {
                RefuseOtherEncodings(text);
            }
            // The space in second place keeps out records such as "vn" and "vt". Records that are
            // neither vertices nor faces are not stored here.
            if (text.size() >= 2 && text[1] == ' ' && text[0] == 'v') {
                scanner.Vertex(record, text);
            } else if (text.size() >= 2 && text[1] == ' ' && text[0] == 'f') {
                scanner.Face(record, text);
            }
            // Counts skipped records too, since the number is both the slot and, plus one, the
            // line in an error.
            ++record;
        });
    scanner.Finish();
    slots.records = record - slots.place.firstRecord;
}

}  // namespace tessmoor
