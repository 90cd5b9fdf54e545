// Single-byte texts (device lines, files from Windows machines) are read in the
// Windows-1252 code page and kept as UTF-8 inside the program.
#pragma once

#include <string>
#include <string_view>

namespace tessaly {

// Appends the UTF-8 form of one Unicode code point.
void AppendUtf8(std::string& out, char32_t cp);

// Appends the UTF-8 form of one Windows-1252 byte. Bytes that the code page
// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the same code point.
void AppendCp1252(std::string& out, unsigned char byte);

std::string Cp1252ToUtf8(std::string_view text);

} // namespace tessaly
