#include "app/log_store/line_times.h"

namespace {

std::uint64_t zigzag(std::int64_t value)
{
    return (std::uint64_t(value) << 1) ^ std::uint64_t(value >> 63);
}

std::int64_t unzigzag(std::uint64_t value)
{
    return std::int64_t(value >> 1) ^ -std::int64_t(value & 1);
}

} // namespace

std::string encode_line_times(const std::vector<LineTime>& times)
{
    std::string out;
    out.reserve(times.size() * 2 + 8);
    LineTime previous = 0;
    for (const LineTime time : times) {
        // Wraps rather than overflows for times far apart: decoding wraps back.
        std::uint64_t value = zigzag(std::int64_t(std::uint64_t(time) - std::uint64_t(previous)));
        previous = time;
        while (value >= 0x80) {
            out.push_back(char(std::uint8_t(value) | 0x80));
            value >>= 7;
        }
        out.push_back(char(value));
    }
    return out;
}

std::vector<LineTime> decode_line_times(std::string_view encoded)
{
    std::vector<LineTime> times;
    times.reserve(encoded.size());
    LineTime previous = 0;
    std::uint64_t value = 0;
    int shift = 0;
    for (const char c : encoded) {
        const auto byte = std::uint8_t(c);
        if (shift < 64)
            value |= std::uint64_t(byte & 0x7F) << shift;
        shift += 7;
        if (byte & 0x80)
            continue;
        previous = LineTime(std::uint64_t(previous) + std::uint64_t(unzigzag(value)));
        times.push_back(previous);
        value = 0;
        shift = 0;
    }
    return times;
}
