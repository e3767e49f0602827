// SPDX-License-Identifier: MIT
#include "platform/Utf16.h"

#include <cstdint>

#include "platform/FileError.h"

namespace tessmoor {

namespace {

// Converts names between UTF-16 and UTF-8 in both directions, carrying unpaired surrogates
// through. Going to UTF-8, a surrogate pair is joined into one code point before AppendUtf8 picks
// one to four bytes by its value. Coming back, the lead byte fixes the sequence length and the
// range of the second byte, and malformed input throws FileError instead of being replaced.
bool IsHighSurrogate(uint32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(uint32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

void AppendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::string Utf8FromUtf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        // A high surrogate at the end of the text, or with no low one after it, stays unjoined and
        // takes three bytes.
        if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(text[i + 1]) - 0xDC00);
            ++i;
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::u16string Utf16FromUtf8(std::string_view text, const std::string& path) {
    std::u16string out;
    out.reserve(text.size());
    const auto byte = [&](size_t i) {
        return static_cast<uint32_t>(static_cast<unsigned char>(text[i]));
    };
    for (size_t i = 0; i < text.size();) {
        const uint32_t lead = byte(i);
        size_t length = 1;
        uint32_t c = lead;
        uint32_t low = 0x80;  // the smallest second byte allowed
        uint32_t high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            c = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            c = lead & 0x0F;
            // After E0, a second byte below A0 would spell a value under 0x800, which has a
            // shorter form.
            low = lead == 0xE0 ? 0xA0 : 0x80;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            c = lead & 0x07;
            low = lead == 0xF0 ? 0x90 : 0x80;
            // F4 8F BF BF is U+10FFFF, the last code point.
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else if (lead >= 0x80) {
            throw FileError(path, "the name is not valid UTF-8");
        }
        // Checked before the loop so that byte(i + k) stays inside the text.
        if (i + length > text.size()) {
            throw FileError(path, "the name is not valid UTF-8");
        }
        for (size_t k = 1; k < length; ++k) {
            const uint32_t next = byte(i + k);
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) {
                throw FileError(path, "the name is not valid UTF-8");
            }
            c = (c << 6) | (next & 0x3F);
        }
        if (c >= 0x10000) {
            // 0x1F600 leaves 0xF600, which splits into 0x3D and 0x200: D83D DE00.
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);  // lone surrogates come back as they went
        }
        i += length;
    }
    return out;
}

}  // namespace tessmoor
