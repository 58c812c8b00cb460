/*
 * Parses a line in two passes over the same text: pairs first, then bare numbers only when no pair
 * was found. Both passes share one number scanner and one test for separators, so a change to
 * either shows in both. Labels are views into the caller's line and must be used before its bytes
 * change. The name shown for a value and the key it is looked up by are built separately and have
 * to stay in step.
 */
#include "app/plot_data/line_values.h"

#include <charconv>
#include <cmath>

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

struct Line {
    std::string_view text;
    DecimalSeparator separator;

    std::size_t size() const { return text.size(); }
    char operator[](std::size_t i) const { return text[i]; }

    // A ',' between two digits is a decimal comma when the board writes French numbers.
    bool decimal_comma_at(std::size_t i) const
    {
        return separator == DecimalSeparator::comma && text[i] == ',' && i > 0 && i + 1 < text.size() &&
               is_digit(text[i - 1]) && is_digit(text[i + 1]);
    }

    bool separates(std::size_t i) const
    {
        const char c = text[i];
        return is_blank(c) || c == ';' || (c == ',' && !decimal_comma_at(i));
    }

    // The number that starts at `i`, if one does: its end, and its value
    // when finite.
    bool number_at(std::size_t i, std::size_t& end, double& value) const
    {
        std::size_t j = i;
        const bool negative = j < size() && text[j] == '-';
        if (j < size() && (text[j] == '-' || text[j] == '+'))
            ++j;
        const std::size_t digits = j;
        while (j < size() && is_digit(text[j]))
            ++j;
        // `end` is left untouched when there is no digit, and is set before the conversion
        // otherwise: bare_numbers() tells a word from a number out of range by it.
        if (j == digits)
            return false;
        if (j < size() && (text[j] == '.' || decimal_comma_at(j))) {
            ++j;
            while (j < size() && is_digit(text[j]))
                ++j;
        }
        // The exponent is taken only if a digit follows it: in "5em" the number is 5 and ends
        // before the 'e'.
        if (j < size() && (text[j] == 'e' || text[j] == 'E')) {
            std::size_t k = j + 1;
            if (k < size() && (text[k] == '-' || text[k] == '+'))
                ++k;
            if (k < size() && is_digit(text[k])) {
                while (k < size() && is_digit(text[k]))
                    ++k;
                j = k;
            }
        }
        end = j;
        // from_chars takes neither a '+' nor a decimal comma.
        char buffer[64];
        std::string copy;
        char* out = buffer;
        const std::size_t length = j - digits;
        // The one byte more is for the '-': up to 63 characters after the sign fit the buffer,
        // longer numbers go to the heap.
        if (length + 1 > sizeof buffer) {
            copy.resize(length + 1);
            out = copy.data();
        }
        std::size_t n = 0;
        if (negative)
            out[n++] = '-';
        for (std::size_t k = digits; k < j; ++k)
            out[n++] = text[k] == ',' ? '.' : text[k];
        // "1e999" is out of range and gives false, with `end` already past its five characters.
        const auto result = std::from_chars(out, out + n, value);
        return result.ec == std::errc() && std::isfinite(value);
    }

    // What a board prints for a float that is no number: "nan", "inf",
    // "ovf", signed or not, in either case, as a token of its own.
    bool not_a_number_at(std::size_t i) const
    {
        if (i < size() && (text[i] == '-' || text[i] == '+'))
            ++i;
        // The word must be followed by a separator or the end of the line, so "nano" is not taken
        // for "nan".
        if (i + 3 > size() || (i + 3 < size() && !separates(i + 3)))
            return false;
        char word[3];
        // Setting this bit lowers ASCII letters: "NaN" compares as "nan".
        for (int k = 0; k < 3; ++k)
            word[k] = char(text[i + std::size_t(k)] | 0x20);
        const std::string_view w(word, 3);
        return w == "nan" || w == "inf" || w == "ovf";
    }

    // A label made of a number alone ("12" in "12:30") is none.
    static bool is_label(std::string_view label)
    {
        for (const char c : label)
            if (!is_digit(c) && c != '.' && c != '-' && c != '+')
                return true;
        return false;
    }

    // Works outwards from each ':' or '=': the number is read forwards, then the label backwards.
    // In "ADC = 512" the sign is at 4, the number spans 6 to 9, and the label is cut from 0 to 3.
    void pairs(std::vector<LineValue>& values) const
    {
        for (std::size_t p = 0; p < size(); ++p) {
            if (text[p] != ':' && text[p] != '=')
                continue;
            std::size_t k = p + 1;
            while (k < size() && is_blank(text[k]))
                ++k;
            std::size_t end = 0;
            double value = 0;
            if (k >= size() || !number_at(k, end, value))
                continue;
            std::size_t e = p;
            while (e > 0 && is_blank(text[e - 1]))
                --e;
            std::size_t b = e;
            // Stopping at another ':' or '=' makes "a:b=3" give the label "b".
            while (b > 0 && !separates(b - 1) && text[b - 1] != ':' && text[b - 1] != '=')
                --b;
            const std::string_view label = text.substr(b, e - b);
            if (label.empty() || !is_label(label))
                continue;
            values.push_back({label, 0, value});
            // The loop's own increment then resumes just after the number.
            p = end - 1;
        }
    }

    void bare_numbers(std::vector<LineValue>& values) const
    {
        int rank = 0;
        std::size_t i = 0;
        while (i < size()) {
            if (separates(i)) {
                ++i;
                continue;
            }
            std::size_t end = 0;
            double value = 0;
            if (number_at(i, end, value))
                values.push_back({{}, ++rank, value});
            else if (end > i || not_a_number_at(i))
                ++rank; // "nan,5.00": the 5 is still the second value
            // What follows a number up to the next separator is its unit; a
            // token that starts otherwise is a word, digits and all.
            i = std::max(i + 1, end);
            // In "21.5C ADC0 7", the 'C' is passed over here, "ADC0" is passed over whole without
            // taking a rank, and 7 is the second value.
            while (i < size() && !separates(i))
                ++i;
        }
    }
};

} // namespace

void read_line_values(std::string_view line, DecimalSeparator separator, std::vector<LineValue>& values)
{
    values.clear();
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    const Line reading{line, separator};
    reading.pairs(values);
    if (values.empty())
        reading.bare_numbers(values);
}

QString series_name(const LineValue& value)
{
    if (value.label.empty())
        return QStringLiteral("valeur %1").arg(value.rank);
    return QString::fromUtf8(value.label.data(), qsizetype(value.label.size()));
}

// Must give the same bytes as series_name(), or values no longer find their series. A pair cannot
// take a bare number's key, since its label stops at a blank and "valeur 1" holds one.
void series_key(const LineValue& value, std::string& key)
{
    if (!value.label.empty()) {
        key.assign(value.label);
        return;
    }
    // A 32-bit int needs at most 11 characters, so the conversion cannot run out of room.
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, value.rank).ptr;
    key.assign("valeur ");
    key.append(digits, end);
}
