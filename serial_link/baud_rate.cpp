// Library, no widget: parse_baud_rate, with ICU's Unicode properties for blanks
// and digits.

#include "serial_link/baud_rate.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <limits>
#include <vector>

std::optional<std::int64_t> parse_baud_rate(std::u16string_view text)
{
    // Code points, so that digits and blanks outside the BMP count too. A lone
    // surrogate stays a code point of its own and is neither.
    std::vector<UChar32> points;
    const auto* units = reinterpret_cast<const UChar*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        U16_NEXT(units, i, length, c);
        points.push_back(c);
    }

    std::size_t begin = 0;
    std::size_t end = points.size();
    while (begin < end && u_isUWhiteSpace(points[begin]))
        ++begin;
    while (end > begin && u_isUWhiteSpace(points[end - 1]))
        --end;

    bool negative = false;
    if (begin < end && (points[begin] == u'+' || points[begin] == u'-')) {
        negative = points[begin] == u'-';
        ++begin;
    }
    if (begin == end)
        return std::nullopt;

    // Accumulated as a negative number, whose range is the larger one.
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    bool saturated = false;
    bool after_digit = false;
    for (std::size_t i = begin; i < end; ++i) {
        const UChar32 c = points[i];
        if (c == u'_') {
            // Only between two digits.
            if (!after_digit)
                return std::nullopt;
            after_digit = false;
            continue;
        }
        if (u_charType(c) != U_DECIMAL_DIGIT_NUMBER)
            return std::nullopt;
        const int digit = u_charDigitValue(c);
        if (value < (lowest + digit) / 10)
            saturated = true;
        else
            value = value * 10 - digit;
        after_digit = true;
    }
    if (!after_digit)
        return std::nullopt;

    if (negative)
        return saturated ? lowest : value;
    if (saturated || value == lowest)
        return std::numeric_limits<std::int64_t>::max();
    return -value;
}
