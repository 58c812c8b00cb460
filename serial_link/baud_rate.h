#pragma once
// Library, no widget: the baud rate as the operator typed it, to a number.

#include <cstdint>
#include <optional>
#include <string_view>

// A whole number in base 10: Unicode White_Space ignored at both ends, then an
// optional + or - directly followed by decimal digits (any Unicode decimal
// digit, e.g. fullwidth), leading zeros allowed, a single underscore allowed
// between two digits. Nothing for anything else, empty or blank text included.
// A number beyond 64 bits saturates; the serial layer refuses it at open.
std::optional<std::int64_t> parse_baud_rate(std::u16string_view text);
