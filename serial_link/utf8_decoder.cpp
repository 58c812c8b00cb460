// Library, no widget: the UTF-8 decoder of the reader, standard C++ only.

#include "serial_link/utf8_decoder.h"

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Bytes a sequence that starts with `lead` needs, 0 for a byte that starts none.
int sequence_length(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// The second byte's range narrows for some leads: no overlong forms, no
// surrogates, nothing above U+10FFFF. Later bytes are always 80..BF.
bool valid_continuation(unsigned char lead, int index, unsigned char byte)
{
    if (index == 1) {
        switch (lead) {
        case 0xE0: return byte >= 0xA0 && byte <= 0xBF;
        case 0xED: return byte >= 0x80 && byte <= 0x9F;
        case 0xF0: return byte >= 0x90 && byte <= 0xBF;
        case 0xF4: return byte >= 0x80 && byte <= 0x8F;
        default: break;
        }
    }
    return byte >= 0x80 && byte <= 0xBF;
}

// Appends the text for `bytes`. With `keep_tail`, an incomplete but valid
// sequence at the end is not decoded; its start is returned so the caller can
// keep it. Otherwise it becomes one U+FFFD and bytes.size() is returned.
std::size_t decode_into(std::string_view bytes, bool keep_tail, std::string& out)
{
    out.reserve(out.size() + bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[pos]);
        const int length = sequence_length(lead);
        if (length == 1) {
            out.push_back(static_cast<char>(lead));
            ++pos;
            continue;
        }
        if (length == 0) {
            out.append(replacement);
            ++pos;
            continue;
        }
        int valid = 1;
        while (valid < length && pos + valid < bytes.size()
               && valid_continuation(lead, valid, static_cast<unsigned char>(bytes[pos + valid])))
            ++valid;
        if (valid == length) {
            out.append(bytes.substr(pos, length));
        } else if (pos + valid == bytes.size()) {
            // Ran out of bytes while the sequence was still valid.
            if (keep_tail)
                return pos;
            out.append(replacement);
        } else {
            // The maximal subpart ends before the byte that broke it.
            out.append(replacement);
        }
        pos += valid;
    }
    return pos;
}

}  // namespace

std::string Utf8Decoder::decode(std::string_view bytes)
{
    std::string input;
    std::string_view view = bytes;
    if (!tail_.empty()) {
        input = tail_;
        input.append(bytes);
        view = input;
    }
    std::string out;
    const std::size_t used = decode_into(view, true, out);
    tail_.assign(view.substr(used));
    return out;
}

std::string Utf8Decoder::finish()
{
    std::string out;
    if (!tail_.empty())
        out.append(replacement);
    tail_.clear();
    return out;
}

std::string decode_utf8(std::string_view bytes)
{
    std::string out;
    decode_into(bytes, false, out);
    return out;
}
