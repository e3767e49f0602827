// SPDX-License-Identifier: MIT
#include "ImageKind.h"

#include <cstdint>

#include "KeepAll.h"

namespace tessmoor {

namespace {

// Sorts a file by its first bytes, from the surest test to the weakest: fixed signatures, then
// RIFF and BM, whose later bytes must fit too, and last TGA, which needs both its name and its
// header. A head shorter than a signature compares unequal, as substr stops at its end.
bool StartsWith(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

// Goes from the last byte down, so 28 00 00 00 in hex gives 40. The caller checks that the bytes
// are there.
uint32_t Little(std::string_view bytes, size_t at, size_t size) {
    uint32_t value = 0;
    for (size_t i = size; i-- > 0;) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// TGA has no signature: its header must fit the image kinds readers take.
bool TgaHeader(std::string_view head) {
    if (head.size() < 18) {
        return false;
    }
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(head[at]); };
    const unsigned mapType = byte(1), imageType = byte(2), depth = byte(16);
    // These two kinds must have a colour map and the others must not: type 2 with map type 1 is
    // refused.
    const bool mapped = imageType == 1 || imageType == 9;
    const bool known =
        mapped || imageType == 2 || imageType == 3 || imageType == 10 || imageType == 11;
    return known && mapType <= 1 && (mapType == 1) == mapped && Little(head, 12, 2) > 0 &&
           Little(head, 14, 2) > 0 &&
           (depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32);
}

}  // namespace

ImageKind KindOfImage(std::string_view head, std::string_view name) {
    if (StartsWith(head, std::string_view("\x89PNG\r\n\x1a\n", 8))) {
        return ImageKind::Png;
    }
    if (StartsWith(head, "\xFF\xD8\xFF")) {
        return ImageKind::Jpeg;
    }
    // The two with a zero byte give their length, or "MM\0*" would end at "MM" and match far too
    // much.
    static constexpr std::string_view kSignatures[] = {
        "GIF87a",
        "GIF89a",
        std::string_view("II*\0", 4),
        std::string_view("MM\0*", 4),
        "DDS ",
        "\xABKTX 11\xBB",
        "\xABKTX 20\xBB",
        "\x76\x2F\x31\x01",
        "#?RADIANCE",
        "#?RGBE",
        "8BPS",
    };
    for (const std::string_view signature : kSignatures) {
        if (StartsWith(head, signature)) {
            return ImageKind::Other;
        }
    }
    // RIFF also holds sound and video, so the form at byte 8 decides.
    if (StartsWith(head, "RIFF") && head.size() >= 12 && head.substr(8, 4) == "WEBP") {
        return ImageKind::Other;
    }
    // Plain text can begin with "BM" too, so the header size must be a known one.
    if (StartsWith(head, "BM") && head.size() >= 18) {
        // The header that follows the file's, by its size.
        const uint32_t info = Little(head, 14, 4);
        const bool bitmap = info == 12 || info == 40 || info == 52 || info == 56 || info == 64 ||
                            info == 108 || info == 124;
        return bitmap ? ImageKind::Other : ImageKind::None;
    }
    return EndsInAnyCase(name, ".tga") && TgaHeader(head) ? ImageKind::Other : ImageKind::None;
}

}  // namespace tessmoor
