// SPDX-License-Identifier: MIT
// Merged documents built part by part for the preview's tests.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "model/LeanText.h"

namespace tessmoor::testing {

// A document part: text (its own piece, in storage of its own) or a counted blank run.
using Part = std::variant<std::string, uint64_t>;

inline LeanText Build(const std::vector<Part>& parts) {
    LeanText document;
    for (const Part& part : parts) {
        if (const auto* text = std::get_if<std::string>(&part)) {
            LeanText piece;
            piece.Append(*text);
            document.Append(piece);
        } else {
            document.AppendBlanks(std::get<uint64_t>(part));
        }
    }
    return document;
}

}  // namespace tessmoor::testing
