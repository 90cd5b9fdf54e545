// Single-byte texts (device lines, files from Windows machines) are read in the
// Windows-1252 code page and kept as UTF-8 inside the program. The one UTF-8
// decoder lives here too; what an invalid sequence stands for is up to each
// caller.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessaly {

// What makes a UTF-8 sequence invalid.
enum class Utf8Fault {
    None,
    BadLead,         // a continuation byte (80-BF) or F8-FF where a sequence starts
    BadContinuation, // a byte after the lead that is no continuation byte
    Truncated,       // the text ends before the sequence does
    Overlong,        // a longer form than the code point needs (C0 80 for U+0000)
    Surrogate,       // U+D800 to U+DFFF, which only UTF-16 uses
    TooLarge,        // beyond U+10FFFF
};

// One character read from UTF-8.
struct Utf8Char {
    char32_t cp = 0;        // the code point; 0 when the sequence is invalid
    std::size_t length = 1; // bytes of the sequence; 1 when it is invalid
    Utf8Fault fault = Utf8Fault::None;
    bool valid() const { return fault == Utf8Fault::None; }
};

// Reads the sequence that starts at text[pos] (pos < text.size()). An invalid
// one takes a single byte, so that reading goes on at the next byte, which may
// start a valid sequence again; what the byte stands for is the caller's
// choice.
Utf8Char DecodeUtf8(std::string_view text, std::size_t pos);

// Appends the UTF-8 form of one Unicode code point.
void AppendUtf8(std::string& out, char32_t cp);

// Appends the UTF-8 form of one Windows-1252 byte. Bytes that the code page
// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the same code point.
void AppendCp1252(std::string& out, unsigned char byte);

std::string Cp1252ToUtf8(std::string_view text);

} // namespace tessaly
