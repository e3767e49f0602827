// SPDX-License-Identifier: MIT
// What the first bytes of a file a material library names say it is: the one
// test of image signatures, for the textures keeping everything copies and
// the images a GLB embeds.
#pragma once

#include <cstddef>
#include <string_view>

namespace tessmoor {

// The bytes KindOfImage needs of a file's start.
inline constexpr size_t kImageHead = 32;

enum class ImageKind {
    None,   // no image that OBJ readers take as a texture
    Png,    // PNG, which glTF embeds as it is
    Jpeg,   // JPEG, which glTF embeds as it is
    Other,  // any other image OBJ readers take
};

// The kind of a file that begins with `head` (its first kImageHead bytes, or
// all of a shorter file, or more) and is named `name`, by its signature: PNG,
// JPEG, GIF, BMP, TIFF, WebP, DDS, KTX, OpenEXR, Radiance HDR and Photoshop;
// TGA, which has none, by its name's ".tga" and a header that fits.
ImageKind KindOfImage(std::string_view head, std::string_view name);

}  // namespace tessmoor
