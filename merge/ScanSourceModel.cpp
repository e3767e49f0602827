// SPDX-License-Identifier: MIT
#include <climits>

#include "MergeInternals.h"

namespace tessmoor {

uint64_t SlotArray::Gap(int64_t record) {
    // Slot j stands after j blanks: one for each slot boundary since the last
    // filled slot. A short run goes with the slot's text, in one append.
    const auto blanks = static_cast<uint64_t>(last_ < 0 ? record : record - last_);
    if (blanks < MergedDocument::kBlankRunThreshold) {
        return blanks;
    }
    joined_.AppendBlanks(blanks);
    return 0;
}

void SlotArray::Fill(int64_t record, std::string_view text) {
    FillWith(record, [&](std::string& out) { out.append(text); });
}

std::vector<std::pair<int64_t, std::string>> SlotArray::Filled() const {
    // Filled slots begin "v " or "f " and end in CR LF, and records hold no
    // line end, so the joined form parses back unambiguously.
    std::vector<std::pair<int64_t, std::string>> slots;
    const std::string joined = joined_.ToString();
    int64_t record = 0;
    size_t at = 0;
    while (at < joined.size()) {
        const size_t text = joined.find_first_not_of(' ', at);
        if (text == std::string::npos) {
            break;
        }
        record += static_cast<int64_t>(text - at);
        const size_t end = joined.find("\r\n", text) + 2;
        slots.emplace_back(record, joined.substr(text, end - text));
        at = end;
    }
    return slots;
}

void RefuseOtherEncodings(std::string_view firstRecord) {
    // UTF-32 first: its little-endian mark begins with UTF-16's.
    static constexpr struct {
        std::string_view mark;
        const char* encoding;
    } kMarks[] = {
        {std::string_view("\xFF\xFE\0\0", 4), "UTF-32"},
        {std::string_view("\0\0\xFE\xFF", 4), "UTF-32"},
        {"\xFF\xFE", "UTF-16"},
        {"\xFE\xFF", "UTF-16"},
    };
    for (const auto& [mark, encoding] : kMarks) {
        if (firstRecord.substr(0, mark.size()) == mark) {
            throw MergeError(MergeErrorKind::Encoding,
                             std::string(encoding) + " text; save it as UTF-8");
        }
    }
}

SourceModelSlots ScanSourceModel(RecordReader& reader, int64_t length, MergeState& state,
                                 const RecordNotification& recordRead) {
    SourceModelSlots slots;
    slots.length = length;
    int64_t record = 0;
    int64_t verticesRead = 0;  // vertex records of this model so far
    // The end-of-data test may refill the reader's buffer, so it can fail as
    // a read does.
    const auto readFailure = [&](const FileError& failure) {
        MergeError error(MergeErrorKind::Read, failure.Reason());
        error.SetRecord(record + 1, {});
        return error;
    };
    for (;;) {
        std::string_view text;
        try {
            if (reader.AtEnd()) {
                break;
            }
            text = reader.ReadRecord();
        } catch (const FileError& failure) {
            throw readFailure(failure);
        }
        if (record == 0) {
            RefuseOtherEncodings(text);
        }
        const bool two = text.size() >= 2 && text[1] == ' ';
        if (two && text[0] == 'v') {
            if (state.runningVertexCount == INT32_MAX) {
                MergeError error(MergeErrorKind::Overflow,
                                 "the merge has more than 2147483647 vertices");
                error.SetRecord(record + 1, text);
                throw error;
            }
            slots.vertexSlots.Fill(record, text);
            if (state.options.geometry != nullptr) {
                slots.geometry.AddVertex(text);
            }
            ++state.runningVertexCount;
            ++verticesRead;
        }
        if (two && text[0] == 'f') {
            try {
                slots.faceSlots.FillWith(record, [&](std::string& out) {
                    AppendRenumberedFace(out, text, state.vertexOffset, verticesRead,
                                         state.options);
                });
            } catch (MergeError& error) {
                error.SetRecord(record + 1, text);
                throw;
            }
            if (state.options.geometry != nullptr) {
                slots.geometry.AddFace(text, state.vertexOffset, verticesRead,
                                       state.options.vertexIndicesOnly);
            }
        }
        if (recordRead) {
            recordRead(reader.Position() - 1);
        }
        ++record;
    }
    state.vertexOffset = state.runningVertexCount;
    return slots;
}

}  // namespace tessmoor
