// SPDX-License-Identifier: MIT
// Names between UTF-16, the text of Windows and of Qt, and UTF-8, as the file
// layer holds them. A name that the system hands out may hold a lone
// surrogate, which no UTF-8 text can hold: such a code unit is carried as its
// three-byte form (generalised UTF-8), so that every name converts back
// exactly. Plain C++ (no Qt).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessmoor {

// Appends the UTF-8 form of one code point (a lone surrogate as its
// three-byte form).
void AppendUtf8(std::string& out, uint32_t code);
// UTF-16 to UTF-8 (lone surrogates as their three-byte form).
std::string Utf8FromUtf16(std::u16string_view text);
// UTF-8 to UTF-16, the inverse of Utf8FromUtf16(). Throws FileError naming
// `path` when the text is not UTF-8.
std::u16string Utf16FromUtf8(std::string_view text, const std::string& path);

}  // namespace tessmoor
