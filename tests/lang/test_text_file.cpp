// Reading language files as text: byte-order marks, the Windows code page,
// line ends, NUL, and files that cannot be read.
#include "tools/nvstring.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace tessaly {
namespace {

using Lines = std::vector<std::string>;

// Uses TMPDIR, or /tmp when unset; an empty name yields the directory itself, which the error test
// relies on.
std::string TempPath(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/" + name;
}

// Binary mode keeps the bytes as given; the temporary stream closes at the end of its statement,
// so the file is complete when the path is returned.
std::string WriteFile(const char* name, const std::string& bytes) {
    const std::string path = TempPath(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Decodes the whole byte string first and only then splits it into lines.
Lines LinesOf(const std::string& bytes) {
    return NVString::TextLines(NVString::DecodeTextFile(bytes));
}

// UTF-8 text (code points below U+10000 here) as UTF-16 bytes.
std::string Utf16(const std::string& utf8, bool bigEndian) {
    // A lead byte below 0x80 is one byte, 110xxxxx starts two and anything else three; for "ö", C3
    // B6 gives 0x03 << 6 | 0x36 = 0xF6, written F6 00 little-endian.
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        char32_t cp = 0;
        int length = 1;
        if (b < 0x80)
            cp = b;
        else if ((b & 0xE0) == 0xC0)
            cp = b & 0x1F;
        else
            cp = b & 0x0F;
        if (b >= 0x80)
            length = (b & 0xE0) == 0xC0 ? 2 : 3;
        for (int k = 1; k < length; ++k)
            cp = (cp << 6) |
                 (static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]) & 0x3F);
        i += static_cast<std::size_t>(length);
        // Only 16 bits are kept, so four-byte UTF-8 input is not supported.
        const char hi = static_cast<char>(cp >> 8);
        const char lo = static_cast<char>(cp & 0xFF);
        out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
}

// Lines with characters that the Windows code page holds.
const Lines kGerman = {"Größe & Maß",         "&Zeit && Kanal", "",
                       "Excel-Dateien|*.xls", "5 € für Café",   " Zeit:"};
// The same lines in Windows-1252.
const std::string kGermanCp1252 = "Gr\xF6\xDF"
                                  "e & Ma\xDF\r\n&Zeit && Kanal\r\n\r\nExcel-Dateien|*.xls\r\n5 "
                                  "\x80 f\xFCr Caf\xE9\r\n Zeit:\r\n";

// Every line, the last included, gets the ending, so the decoder must not report an extra empty
// line after it.
std::string JoinedUtf8(const Lines& lines, const std::string& ending) {
    std::string text;
    for (const std::string& line : lines)
        text += line + ending;
    return text;
}

// A test name from a case's `name`: letters and digits, "_" for the rest.
template <class Param> std::string CaseName(const ::testing::TestParamInfo<Param>& info) {
    // "UTF-8 with mark" becomes "UTF_8_with_mark", since gtest names allow only letters, digits
    // and underscores.
    std::string name;
    for (const char c : std::string(info.param.name))
        name += (std::isalnum(static_cast<unsigned char>(c)) != 0) ? c : '_';
    return name;
}

struct EncodingCase {
    const char* name;
    std::string bytes;
};

void PrintTo(const EncodingCase& c, std::ostream* os) {
    *os << c.name;
}

class Encodings : public ::testing::TestWithParam<EncodingCase> {};

// The empty third line and the leading blank of the last must survive every decoding.
TEST_P(Encodings, GiveTheSameLines) {
    EXPECT_EQ(LinesOf(GetParam().bytes), kGerman) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Marks, Encodings,
    ::testing::Values(EncodingCase{"UTF-8 with mark", "\xEF\xBB\xBF" + JoinedUtf8(kGerman, "\r\n")},
                      EncodingCase{"UTF-16 little-endian",
                                   "\xFF\xFE" + Utf16(JoinedUtf8(kGerman, "\r\n"), false)},
                      EncodingCase{"UTF-16 big-endian",
                                   "\xFE\xFF" + Utf16(JoinedUtf8(kGerman, "\n"), true)},
                      EncodingCase{"Windows-1252 without mark", kGermanCp1252}),
    CaseName<EncodingCase>);

TEST(Encodings, Utf8WithoutAMarkIsReadAsTheCodePage) {
    // "ö" in UTF-8 is C3 B6, which Windows-1252 reads as "Ã¶".
    EXPECT_EQ(LinesOf("Gr\xC3\xB6\xC3\x9F"
                      "e\r\n"),
              Lines{"GrÃ¶ÃŸe"});
}

TEST(Encodings, TheMarkIsNoPartOfTheText) {
    EXPECT_EQ(LinesOf("\xEF\xBB\xBFOK"), Lines{"OK"});
    // The length is given because the NUL bytes would otherwise end the string literal.
    EXPECT_EQ(LinesOf(std::string("\xFF\xFEO\0K\0", 6)), Lines{"OK"});
    EXPECT_EQ(LinesOf(std::string("\xFE\xFF\0O\0K", 6)), Lines{"OK"});
    // A mark alone is an empty file.
    EXPECT_EQ(LinesOf("\xEF\xBB\xBF"), Lines{});
}

// The invalid byte 0xFF and the cut-off lead byte 0xC3 each become one U+FFFD, written EF BF BD.
TEST(Encodings, BrokenSequencesBecomeReplacementCharacters) {
    EXPECT_EQ(LinesOf("\xEF\xBB\xBF"
                      "a\xFF"
                      "b\xC3"),
              Lines{"a\xEF\xBF\xBD"
                    "b\xEF\xBF\xBD"});
    // UTF-16: a pair makes one character, a lone half a replacement, an odd
    // last byte is dropped.
    EXPECT_EQ(LinesOf(std::string("\xFF\xFE\x3D\xD8\x00\xDE"
                                  "A\0\x00\xD8"
                                  "B\0C",
                                  13)),
              Lines{"\xF0\x9F\x98\x80"
                    "A\xEF\xBF\xBD"
                    "B"});
}

struct LineEndCase {
    const char* name;
    std::string bytes;
    Lines lines;
};

void PrintTo(const LineEndCase& c, std::ostream* os) {
    *os << c.name;
}

class LineEnds : public ::testing::TestWithParam<LineEndCase> {};

TEST_P(LineEnds, SplitTheText) {
    EXPECT_EQ(LinesOf(GetParam().bytes), GetParam().lines) << GetParam().name;
}

// CR LF counts as one ending but LF CR as two; a final ending adds no empty line; a NUL ends the
// text, also when it comes as two zero bytes in UTF-16.
INSTANTIATE_TEST_SUITE_P(
    Styles, LineEnds,
    ::testing::Values(
        LineEndCase{"CR LF", "a\r\nb\r\n", {"a", "b"}}, LineEndCase{"LF", "a\nb\n", {"a", "b"}},
        LineEndCase{"CR", "a\rb\r", {"a", "b"}},
        LineEndCase{"mixed", "a\rb\nc\r\nd", {"a", "b", "c", "d"}},
        LineEndCase{"last line without ending", "a\r\nb", {"a", "b"}},
        LineEndCase{"blank lines", "\r\n\n\rx\r\n\r\n", {"", "", "", "x", ""}},
        LineEndCase{"LF CR is two ends", "a\n\rb", {"a", "", "b"}},
        LineEndCase{"blanks kept", "  a \t\r\n", {"  a \t"}}, LineEndCase{"empty file", "", {}},
        LineEndCase{"one ending", "\r\n", {""}},
        LineEndCase{"NUL ends the text", std::string("a\r\nb\0c\r\nd", 9), {"a", "b"}},
        LineEndCase{"NUL first", std::string("\0a", 2), {}},
        LineEndCase{"NUL in UTF-16", std::string("\xFF\xFEx\0\n\0\0\0y\0", 10), {"x"}}),
    CaseName<LineEndCase>);

// The mark is dropped, LF and CR alike become CR LF, the last line gets one too, and code-page
// text comes back as UTF-8.
TEST(LoadFromFile, ReturnsEveryLineWithCrLf) {
    const std::string path = WriteFile("lines.lng", "\xEF\xBB\xBFone\ntwo\rthree");
    EXPECT_EQ(NVString::LoadFromFile(path), "one\r\ntwo\r\nthree\r\n");
    const std::string cp = WriteFile("cp.lng", kGermanCp1252);
    EXPECT_EQ(NVString::LoadFromFile(cp), JoinedUtf8(kGerman, "\r\n"));
}

// About 200 KB of lines, so the count and the last line show nothing is cut off.
TEST(LoadFromFile, ALargeFileIsReadWhole) {
    std::string bytes;
    for (int i = 0; i < 20000; ++i)
        bytes += "line " + std::to_string(i) + "\n";
    const Lines lines = NVString::TextLines(NVString::LoadFromFile(WriteFile("large.lng", bytes)));
    ASSERT_EQ(lines.size(), 20000U);
    EXPECT_EQ(lines.back(), "line 19999");
}

TEST(LoadFromFile, RaisesTheFileError) {
    // Returns the code of the std::system_error thrown, after checking that its message names the
    // path, or 0 when nothing is thrown.
    const auto errorOf = [](const std::string& path) {
        try {
            NVString::LoadFromFile(path);
        } catch (const std::system_error& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
            return e.code().value();
        }
        return 0;
    };
    EXPECT_EQ(errorOf(TempPath("missing.lng")), ENOENT);
    // The temporary directory itself: it opens, and reading it fails with EISDIR.
    EXPECT_EQ(errorOf(TempPath("")), EISDIR); // a folder opens but cannot be read
    // This file opens, but reading from its start fails with EIO.
    EXPECT_EQ(errorOf("/proc/self/mem"), EIO);
}

} // namespace
} // namespace tessaly
