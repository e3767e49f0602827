// SPDX-License-Identifier: MIT
#include <charconv>

#include "Layout.h"

namespace tessmoor {

bool ParseNumbers(std::span<const std::string_view> fields, double* out, size_t count,
                  NumberField form) {
    if (fields.size() > count) {
        return false;
    }
    for (size_t i = 0; i < fields.size(); ++i) {
        const std::string_view field = fields[i];
        // from_chars takes no leading '+', which exporters may write.
        const size_t sign = !field.empty() && field[0] == '+' ? 1 : 0;
        const char* first = field.data() + sign;
        const char* last = field.data() + field.size();
        const auto [stop, failure] = std::from_chars(first, last, out[i]);
        if (failure != std::errc() || (stop != last && form == NumberField::Whole) ||
            first == last) {
            return false;
        }
    }
    return true;
}

bool ParsePosition(std::span<const std::string_view> fields, PositionNumbers& out,
                   NumberField form) {
    double numbers[6];
    if ((fields.size() != 3 && fields.size() != 4 && fields.size() != 6) ||
        !ParseNumbers(fields, numbers, 6, form)) {
        return false;
    }
    out = PositionNumbers{};
    out.x = numbers[0];
    out.y = numbers[1];
    out.z = numbers[2];
    if (fields.size() == 4) {
        out.w = numbers[3];
    } else if (fields.size() == 6) {
        out.coloured = true;
        out.r = numbers[3];
        out.g = numbers[4];
        out.b = numbers[5];
    }
    return true;
}

}  // namespace tessmoor
