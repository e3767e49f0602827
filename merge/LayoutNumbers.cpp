// SPDX-License-Identifier: MIT
#include <charconv>
#include <cstdint>

#include "Layout.h"

namespace tessmoor {

namespace {

// The powers of ten that a double holds exactly.
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A field of the form exporters write, [-]digits[.digits] and nothing after,
// whose digits make a whole number of at most 2^53 and whose fraction has at
// most 22 digits: that number and the power of ten are exact doubles, so one
// division rounds the quotient as from_chars rounds the decimal. False for
// any other field, which from_chars reads.
bool PlainDecimal(const char* at, const char* last, double& out) {
    const bool negative = at < last && *at == '-';
    at += negative ? 1 : 0;
    uint64_t digits = 0;
    size_t count = 0;
    size_t fraction = 0;
    const auto digit = [&] {
        if (at == last || static_cast<unsigned char>(*at - '0') >= 10) {
            return false;
        }
        // Past 19 digits the sum may wrap; such a field is refused below.
        digits = digits * 10 + static_cast<uint64_t>(*at++ - '0');
        ++count;
        return true;
    };
    while (digit()) {
    }
    if (count == 0) {
        return false;
    }
    if (at < last && *at == '.') {
        ++at;
        const size_t whole = count;
        while (digit()) {
        }
        fraction = count - whole;
        if (fraction == 0) {
            return false;
        }
    }
    if (at != last || count > 19 || fraction > 22 || digits > (uint64_t{1} << 53)) {
        return false;
    }
    const double value = static_cast<double>(digits) / kExactPowers[fraction];
    out = negative ? -value : value;
    return true;
}

}  // namespace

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
        if (PlainDecimal(first, last, out[i])) {
            continue;
        }
        const auto [stop, failure] = std::from_chars(first, last, out[i]);
        if (failure != std::errc() || (stop != last && form == NumberField::Whole) ||
            first == last) {
            return false;
        }
    }
    return true;
}

bool ParsePlainDecimal(std::string_view field, double& out) {
    return PlainDecimal(field.data(), field.data() + field.size(), out);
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
