#pragma once
// Library, no widget: UTF-8 from the serial line to text. Standard C++ only.
//
// Ill-formed input becomes U+FFFD, one per maximal subpart (C3 alone gives one;
// E2 82 41 gives U+FFFD then "A"; ED A0 80 gives three). Well-formed sequences,
// control characters and a byte order mark included, pass through unchanged.

#include <cstddef>
#include <string>
#include <string_view>

// Decodes a stream that arrives in pieces. A character whose bytes are split
// between two reads is kept whole: an incomplete but so far valid sequence at
// the end of a piece (at most 3 bytes) waits for the next piece.
class Utf8Decoder {
public:
    // The text for `bytes` and any tail kept from before, as UTF-8.
    std::string decode(std::string_view bytes);
    // Ends the stream: a tail still kept becomes one U+FFFD; empty otherwise.
    std::string finish();
    // Bytes kept for the next piece.
    std::size_t pending() const { return tail_.size(); }

private:
    std::string tail_;
};

// Decodes a whole byte string at once.
std::string decode_utf8(std::string_view bytes);
