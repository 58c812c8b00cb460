#pragma once
// The values of one line of the board's text, as a plot reads them. Pure
// functions on UTF-8 bytes: no Qt object, no state.
//
// - `label:value` or `label=value` pairs, separated by commas, blanks, tabs
//   or ';': a line with any pair gives only its pairs (`ADC=512,1023` gives
//   ADC=512). The label is the text before the ':' or '=' back to the
//   previous separator, trimmed; labels are compared byte for byte.
// - Otherwise the numbers of the line in order, each named by its rank
//   ("valeur 1", "valeur 2", …).
// - A number starts a token or follows a sign: an optional sign, digits with
//   an optional fraction, an optional exponent. What follows it (a unit:
//   "21.5C") is ignored; digits inside a word (`ADC0`) are no number; nan and
//   inf are no values, but a "nan", "inf" or "ovf" token (as a board prints
//   a float that is none) keeps its rank, so that the numbers after it keep
//   their names.
// - The decimal separator is the point, and ',' separates fields; with
//   `DecimalSeparator::comma`, a ',' between two digits is a decimal comma
//   ("21,5" is 21.5) and blanks, ';' and tabs separate fields.
//
// The line is given without its '\n'; a '\r' at its end is dropped here.

#include <QString>

#include <string_view>
#include <vector>

enum class DecimalSeparator { point, comma };

struct LineValue {
    // The pair's label, a view into the line; empty for a bare number.
    std::string_view label;
    // For a bare number, its rank among the line's numbers, from 1.
    int rank = 0;
    double value = 0;
};

// The values of `line`, replacing what `values` held (its memory is reused
// from line to line).
void read_line_values(std::string_view line, DecimalSeparator separator, std::vector<LineValue>& values);

// The name of a series for a value: its label, or "valeur N" for a bare number.
QString series_name(const LineValue& value);
// The same as UTF-8 bytes, the key under which a series is found.
void series_key(const LineValue& value, std::string& key);
