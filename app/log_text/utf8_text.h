#pragma once
// UTF-8 as the log's pages hold it, read in place: one character at a time,
// folded for a search that ignores case, and the UTF-16 length of a run of
// bytes (the log's offsets count UTF-16 units, as Qt does). No QString is
// built. The pages hold well-formed UTF-8 (their text went through QString);
// on other bytes these readers stay within bounds and each stray byte reads as
// one U+FFFD, but the offsets they give are then only approximate.
//
// Case is folded by Unicode simple case folding as Qt implements it
// (QChar::toCaseFolded): one character to one character, so "É" finds "é",
// the Kelvin sign finds "k", and "ß" stays "ß" (full folding would make it
// "ss").

#include <QChar>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

inline constexpr char32_t replacement_character = 0xFFFD;

// Reads the character that starts at `at` (at < end) into `character` and
// returns its size in bytes; returns 0 when its bytes run past `end`, so that
// the caller can look at what follows before it decides.
inline int read_utf8_character(const unsigned char* at, const unsigned char* end, char32_t& character)
{
    const unsigned lead = *at;
    if (lead < 0x80) {
        character = lead;
        return 1;
    }
    int size;
    char32_t value;
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        value = lead & 0x07;
    } else {
        character = replacement_character;
        return 1;
    }
    const std::ptrdiff_t present = end - at < size ? end - at : size;
    for (std::ptrdiff_t i = 1; i < present; ++i) {
        if ((at[i] & 0xC0) != 0x80) {
            character = replacement_character;
            return 1;
        }
        value = value << 6 | (at[i] & 0x3F);
    }
    if (present < size)
        return 0;
    character = value;
    return size;
}

// Simple case folding, with ASCII answered without a call.
inline char32_t fold_case(char32_t character)
{
    if (character < 0x80)
        return character >= 'A' && character <= 'Z' ? character + 0x20 : character;
    return QChar::toCaseFolded(character);
}

// UTF-16 units of the characters whose bytes are `text`: one per character,
// two for those of four bytes.
std::int64_t utf16_length_of_utf8(std::string_view text);

// Where the byte that is `units` UTF-16 units into `text` is; text.size()
// when the text is shorter. An offset inside a surrogate pair gives the
// character's start.
std::size_t utf8_position_of_utf16(std::string_view text, std::int64_t units);

// The UTF-8 lead bytes of every character whose simple case folding is
// `folded` (`folded` itself included), and whether they are all of one size.
struct FoldVariants {
    std::vector<unsigned char> leads;
    // Byte size shared by every variant, or 0 when sizes differ.
    int common_size = 0;
    // Largest byte size of a variant.
    int largest_size = 0;
};
FoldVariants fold_variants(char32_t folded);
