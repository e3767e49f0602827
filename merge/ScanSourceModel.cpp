// SPDX-License-Identifier: MIT
#include <climits>
#include <cstring>
#include <memory>

#include "MergeInternals.h"

namespace tessmoor {

void SlotArray::Fill(MergedDocument& text, int64_t slot, std::string_view record) {
    FillWith(text, slot, record.size() + 2, [&](std::string& out) { out.append(record); });
}

void SlotArray::Took(int64_t slot, uint64_t from, uint64_t to) {
    first_ = last_ = slot;
    filled_ = 1;
    from_ = from;
    to_ = to;
}

std::vector<std::pair<int64_t, std::string>> SlotArray::Filled(const MergedDocument& text) const {
    // Filled slots begin "v " or "f " and end in CR LF, and records hold no
    // line end, so the joined form parses back unambiguously.
    std::vector<std::pair<int64_t, std::string>> slots;
    const std::string joined = text.Slice(from_, to_ - from_).ToString();
    int64_t slot = first_;
    size_t at = 0;
    while (at < joined.size()) {
        const size_t start = joined.find_first_not_of(' ', at);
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

void RefuseOtherEncodings(std::string_view firstRecord) {
    const TextMark mark = MarkOf(firstRecord);
    if (mark != TextMark::None && mark != TextMark::Utf8) {
        throw MergeError(MergeErrorKind::Encoding,
                         std::string(EncodingName(mark)) + " text; save it as UTF-8");
    }
}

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

// The common face's result fits 12 bytes for each of its own (see
// RenumberCommonFaceInto); longer ones take the general path.
constexpr size_t kShortFace = 256;

}  // namespace

void ScanSourceModel(std::string_view bytes, bool modelStart, const MergeOptions& options,
                     SourceModelSlots& slots, MergedDocument& vertexText,
                     MergedDocument& faceText) {
    const RunPlace& place = slots.place;
    const bool geometry = options.geometry != nullptr;
    const auto offset = static_cast<int32_t>(place.vertexOffset);
    int64_t record = place.firstRecord;
    int64_t verticesRead = place.modelVertices;  // the model's vertex records so far
    // The merge's vertex records before this model's first.
    const int64_t mergeBefore = place.mergeVertices - place.modelVertices;
    // Short records go through a buffer of each thread's own.
    constexpr size_t kStaged = size_t{64} << 10;
    thread_local const std::unique_ptr<char[]> vertexBuffer(new char[kStaged]);
    thread_local const std::unique_ptr<char[]> faceBuffer(new char[kStaged]);
    StagedText vertices(vertexText, vertexBuffer.get(), kStaged);
    StagedText faces(faceText, faceBuffer.get(), kStaged);
    ForEachRecord(
        bytes.data(), bytes.data() + bytes.size(), modelStart, [&](std::string_view text) {
            if (record == 0) {
                RefuseOtherEncodings(text);
            }
            const bool two = text.size() >= 2 && text[1] == ' ';
            if (two && text[0] == 'v') {
                if (mergeBefore + verticesRead == INT32_MAX) {
                    throw TooManyVertices(record + 1, text);
                }
                if (!slots.vertexSlots.FillStaged(vertices, record, text.size(), [&](char* out) {
                        std::memcpy(out, text.data(), text.size());
                        return out + text.size();
                    })) {
                    slots.vertexSlots.Fill(vertices.Text(), record, text);
                }
                if (geometry) {
                    slots.geometry.AddVertex(text);
                }
                ++verticesRead;
            } else if (two && text[0] == 'f') {
                FaceReach reach;
                try {
                    if (text.size() > kShortFace ||
                        !slots.faceSlots.FillStaged(faces, record, text.size() * 12 + 16,
                                                    [&](char* out) {
                                                        return RenumberCommonFaceInto(
                                                            out, text, offset, verticesRead, reach);
                                                    })) {
                        // A renumbered face grows by a few digits at most.
                        slots.faceSlots.FillWith(
                            faces.Text(), record, text.size() + 48, [&](std::string& out) {
                                AppendRenumberedFace(out, text, offset, verticesRead, options,
                                                     reach);
                            });
                    }
                    if (reach.zero) {
                        throw MergeError(MergeErrorKind::OutOfRange,
                                         "a vertex reference is 0 (references count from 1, or "
                                         "back from -1)");
                    }
                } catch (MergeError& error) {
                    error.SetRecord(record + 1, text);
                    throw;
                }
                // Known to name a vertex of this model only once it is read.
                if (reach.highest > verticesRead && reach.highest > slots.reach.highest) {
                    constexpr size_t kQuoted = 128;  // more than a message shows
                    slots.reach = {reach.highest, record + 1, std::string(text.substr(0, kQuoted))};
                }
                if (geometry) {
                    slots.geometry.AddFace(text, offset, verticesRead, options.vertexIndicesOnly);
                }
            }
            ++record;
        });
    vertices.Flush();
    faces.Flush();
    slots.records = record - place.firstRecord;
}

}  // namespace tessmoor
