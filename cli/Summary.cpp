// SPDX-License-Identifier: MIT
#include "cli/Summary.h"

#include <algorithm>
#include <cstdio>

namespace tessmoor {

namespace {

// The length of the UTF-8 sequence at the start of `text`, 0 when it is not
// one (overlong forms, surrogates and code points past U+10FFFF included).
size_t Utf8Sequence(std::string_view text) {
    // Bytes are read as unsigned, since a signed char would make 0xE2 negative. The caller passes
    // at least one byte, as the lead is read before the size is looked at.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    size_t length = 0;
    uint32_t code = 0;
    // 0xC0 and 0xC1 are left out because they could only start an overlong two-byte form, so
    // `overlong` below need not test length 2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text stops here, before the loop would read past it.
    if (text.size() < length) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: E2 82 AC starts with 0x2, becomes 0x82, then
        // 0x20AC.
        code = (code << 6) | (byte(i) & 0x3Fu);
    }
    // The lead byte alone lets these through: E0 80 80 decodes to 0, ED A0 80 to 0xD800 and F4 90
    // 80 80 to 0x110000.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return overlong || surrogate || code > 0x10FFFF ? 0 : length;
}

std::string Number(int64_t value) {
    return std::to_string(value);
}

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

}  // namespace

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (size_t at = 0; at < text.size();) {
        const char c = text[at];
        // `at` is below the size here, so the piece handed over is never empty, as Utf8Sequence
        // requires.
        const size_t length = Utf8Sequence(text.substr(at));
        if (length == 0) {
            // Skips a single byte and tries again at the next, so E2 82 followed by "A" gives two
            // replacements and then the "A".
            out += "\\ufffd";
            ++at;
            continue;
        }
        // A longer sequence starts at 0xC2 or above, so this branch and the next only meet
        // characters of one byte.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out.append(text.substr(at, length));
        }
        at += length;
    }
    return out + "\"";
}

// Both arguments are kept as references, so the names and the observer must outlive this object.
Summary::Summary(const std::vector<std::string>& names, MergeObserver& shown)
    : names_(names), shown_(shown) {}

void Summary::ModelStarting(int32_t listIndex) {
    // The entry is made first because ModelOpened and ModelMerged fill in the last one. A negative
    // index turns into a huge one in the cast, and at() throws for it.
    models_.push_back({names_.at(static_cast<size_t>(listIndex))});
    shown_.ModelStarting(listIndex);
}

void Summary::ModelOpened(int64_t length) {
    // Needs an earlier ModelStarting: back() of an empty list is undefined.
    models_.back().bytes = length;
    shown_.ModelOpened(length);
}

void Summary::ModelMerged(int64_t vertices, int64_t faces) {
    models_.back().vertices = vertices;
    models_.back().faces = faces;
    shown_.ModelMerged(vertices, faces);
}

Summary::Model Summary::Total() const {
    Model total{"total"};
    for (const Model& model : models_) {
        total.vertices += model.vertices;
        total.faces += model.faces;
        total.bytes += model.bytes;
    }
    return total;
}

std::string Summary::Table() const {
    const Model total = Total();
    // Every column as wide as its heading or its total, whichever is wider.
    const auto width = [](std::string_view heading, int64_t largest) {
        return std::max(heading.size(), Number(largest).size());
    };
    const size_t columns[] = {width("vertices", total.vertices), width("faces", total.faces),
                              width("bytes", total.bytes)};
    const auto line = [&](const std::string(&cells)[3], std::string_view name) {
        std::string text;
        for (size_t i = 0; i < 3; ++i) {
            // The min keeps the unsigned subtraction from wrapping when a cell is wider than its
            // column. In a column of 8, "42" gets 6 blanks, and 2 more as the gap unless it is the
            // first column.
            text.append(columns[i] - std::min(columns[i], cells[i].size()) + (i ? 2 : 0), ' ');
            text += cells[i];
        }
        return text + "  " + std::string(name) + "\n";
    };
    std::string table = line({"vertices", "faces", "bytes"}, "model");
    for (const Model& model : models_) {
        table += line({Number(model.vertices), Number(model.faces), Number(model.bytes)},
                      MergeError::Visible(model.name));
    }
    // The time is 0 until Saved is called, so the table is built after it.
    return table + line({Number(total.vertices), Number(total.faces), Number(total.bytes)},
                        "total: " + Number(static_cast<int64_t>(models_.size())) + " models, " +
                            Number(written_) + " bytes written, " + Seconds(seconds_) + " s");
}

std::string Summary::Json(const std::string& folder, const std::string& output) const {
    const Model total = Total();
    std::string json = "{\n  \"folder\": " + (folder.empty() ? "null" : JsonString(folder)) +
                       ",\n  \"output\": " + JsonString(output) + ",\n  \"models\": [";
    for (size_t i = 0; i < models_.size(); ++i) {
        const Model& model = models_[i];
        // The comma goes before each entry but the first, as JSON allows none after the last.
        json += std::string(i ? "," : "") + "\n    {\"name\": " + JsonString(model.name) +
                ", \"vertices\": " + Number(model.vertices) +
                ", \"faces\": " + Number(model.faces) + ", \"bytes\": " + Number(model.bytes) + "}";
    }
    json += std::string(models_.empty() ? "" : "\n  ") +
            "],\n  \"total\": {\"models\": " + Number(static_cast<int64_t>(models_.size())) +
            ", \"vertices\": " + Number(total.vertices) + ", \"faces\": " + Number(total.faces) +
            ", \"bytes\": " + Number(total.bytes) + ", \"written\": " + Number(written_) +
            ", \"seconds\": " + Seconds(seconds_) + "}";
    // Without a call to Copied the field is absent; after one with no copies it is an empty array,
    // so a reader can tell the two apart.
    if (copies_) {
        json += ",\n  \"copies\": [";
        for (size_t i = 0; i < copies_->size(); ++i) {
            const TextureCopy& copy = (*copies_)[i];
            json += std::string(i ? "," : "") + "\n    {\"texture\": " + JsonString(copy.source) +
                    ", \"copy\": " + JsonString(copy.target) + "}";
        }
        json += std::string(copies_->empty() ? "" : "\n  ") + "]";
    }
    return json + "\n}\n";
}

}  // namespace tessmoor
