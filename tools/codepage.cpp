/*
 * Converts single bytes of the Windows-1252 code page and single code points to UTF-8, and reads
 * one UTF-8 sequence at a time back. Cp1252ToUtf8 runs AppendCp1252 on each byte, which picks a
 * code point and hands it to AppendUtf8. DecodeUtf8 works alone, and nothing shares state.
 */
#include "tools/codepage.h"

#include <array>
#include <cstdint>

namespace tessaly {

namespace {
// Code points of bytes 0x80 to 0x9F; the rest of the code page equals Latin-1.
constexpr std::array<std::uint16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
} // namespace

// The range of cp chooses one to four bytes. The lead byte carries the top bits and each following
// byte six more under 0x80, so 0x20AC gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void AppendCp1252(std::string& out, unsigned char byte) {
    // Only bytes 0x80 to 0x9F go through the table, at index byte - 0x80 (0x85 reads kHigh[5]).
    // Every other byte is its own code point.
    AppendUtf8(out, byte < 0x80 || byte >= 0xA0 ? char32_t{byte} : char32_t{kHigh[byte - 0x80]});
}

Utf8Char DecodeUtf8(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80)
        return {lead, 1, Utf8Fault::None};
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t least = 0; // the smallest code point that needs this many bytes
    // The lead's high bits give the length and its low bits the first bits of cp. Leads F5 to F7
    // pass this test too and are caught later as TooLarge; F8 to FF fall to BadLead.
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
        least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
        least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
        least = 0x10000;
    } else {
        return {0, 1, Utf8Fault::BadLead};
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (pos + k >= text.size())
            return {0, 1, Utf8Fault::Truncated};
        const auto next = static_cast<unsigned char>(text[pos + k]);
        if ((next & 0xC0) != 0x80)
            return {0, 1, Utf8Fault::BadContinuation};
        cp = (cp << 6) | (next & 0x3F);
    }
    // These run only after every continuation byte is read. C0 80 builds cp 0, below least 0x80,
    // so it is Overlong; ED A0 80 builds 0xD800 and fails as Surrogate.
    if (cp < least)
        return {0, 1, Utf8Fault::Overlong};
    if (cp >= 0xD800 && cp <= 0xDFFF)
        return {0, 1, Utf8Fault::Surrogate};
    if (cp > 0x10FFFF)
        return {0, 1, Utf8Fault::TooLarge};
    return {cp, length, Utf8Fault::None};
}

std::string Cp1252ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        AppendCp1252(out, static_cast<unsigned char>(c));
    return out;
}

} // namespace tessaly
