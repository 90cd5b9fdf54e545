// Helpers of the workbook file tests: a private folder, whole-file reads and
// writes, cell lists for comparing sheets, the Workbook stream of an .xls file
// read back record by record, and running ssconvert with its CSV output parsed.
#pragma once

#include "core/workbook.h"
#include "tests/support/workbook_files.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-utils.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

extern char** environ;

namespace tessaly::xlstest {

namespace fs = std::filesystem;

using test::Cell;
using test::Cells;
using test::FirstDifference;
using test::HaveProgram;
using test::ReadBytes;
using test::RunProgram;
using test::TempFolder;
using test::WriteBytes;

// The bytes of the workbook stream ("Workbook", or "Book" of older files).
inline std::string WorkbookStreamOf(const std::string& path) {
    // libgsf is initialised on every call, before any of its objects is made, so no caller has to
    // do it first.
    gsf_init();
    GError* error = nullptr;
    // On failure libgsf fills `error`; it is freed here, and the thrown message names only the
    // path.
    GsfInput* file = gsf_input_stdio_new(path.c_str(), &error);
    if (file == nullptr) {
        g_clear_error(&error);
        throw std::runtime_error("cannot open " + path);
    }
    // The compound file is built from `file`, and the file's own reference is dropped right after
    // in either outcome, so on failure only the error is left to free.
    GsfInfile* ole = gsf_infile_msole_new(file, &error);
    g_object_unref(file);
    if (ole == nullptr) {
        g_clear_error(&error);
        throw std::runtime_error("no compound file: " + path);
    }
    // "Workbook" is looked for first, so a file holding both streams yields that one.
    GsfInput* stream = gsf_infile_child_by_name(ole, "Workbook");
    if (stream == nullptr)
        stream = gsf_infile_child_by_name(ole, "Book");
    g_object_unref(ole);
    if (stream == nullptr)
        throw std::runtime_error("no workbook stream: " + path);
    // The string is sized to the whole stream and filled in one call; gsf_input_read gives null
    // unless all of those bytes arrive.
    std::string bytes(static_cast<std::size_t>(gsf_input_size(stream)), '\0');
    const bool ok =
        gsf_input_read(stream, bytes.size(), reinterpret_cast<guint8*>(bytes.data())) != nullptr;
    g_object_unref(stream);
    if (!ok)
        throw std::runtime_error("cannot read the workbook stream of " + path);
    return bytes;
}

// Little-endian 16 bits at `at`: bytes 0x34 0x12 give 0x1234. Both bytes must lie inside `b`;
// nothing here checks it.
inline unsigned U16(const std::string& b, std::size_t at) {
    return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}
// Two 16-bit halves, the low one first: bytes 78 56 34 12 give 0x12345678.
inline std::uint32_t U32(const std::string& b, std::size_t at) {
    return U16(b, at) | (static_cast<std::uint32_t>(U16(b, at + 2)) << 16);
}

// One BIFF record header as found in the stream: a 16-bit type and a 16-bit length, so `size` is
// at most 65535.
struct Record {
    unsigned type;
    std::size_t pos;  // stream position of the record header
    std::size_t size; // bytes of data after the 4-byte header
};

// Walks header to header from the start, each record beginning 4 + size bytes after the one
// before. Fewer than 4 bytes left end the walk without error, while a length running past the end
// throws. For a 10-byte stream whose first header says 6, one record at 0 is kept and the walk
// stops at 10.
inline std::vector<Record> Records(const std::string& stream) {
    std::vector<Record> records;
    std::size_t pos = 0;
    while (pos + 4 <= stream.size()) {
        const Record r{U16(stream, pos), pos, U16(stream, pos + 2)};
        if (pos + 4 + r.size > stream.size())
            throw std::runtime_error("record past the end of the stream");
        records.push_back(r);
        pos += 4 + r.size;
    }
    return records;
}

// Rows of comma-separated fields; quoted fields may hold commas, doubled
// quotes and line breaks.
inline std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    // `any` tells whether the current line has begun a row: a quote, a comma or any other
    // character sets it, and a line break clears it. A last line with no line break still counts,
    // a final line break adds no empty row, and empty text gives no rows.
    bool any = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Inside quotes a doubled quote is one literal quote, and a single quote only ends the
            // quoting; text after it joins the same field, so "a"b reads as ab.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
            any = true;
        } else if (c == ',') {
            row.push_back(std::move(field));
            field.clear();
            any = true;
        } else if (c == '\n' || c == '\r') {
            // CR LF counts as one break and a lone CR as one as well; inside quotes both stay in
            // the field.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            row.push_back(std::move(field));
            field.clear();
            rows.push_back(std::move(row));
            row.clear();
            any = false;
        } else {
            field += c;
            any = true;
        }
    }
    if (any || !field.empty()) {
        row.push_back(std::move(field));
        rows.push_back(std::move(row));
    }
    return rows;
}

// UTF-16 code units of valid UTF-8 text.
inline std::u16string Utf16(std::string_view text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the count of continuation bytes: below 0x80 none, below 0xE0 one,
        // below 0xF0 two, else three. Input must be valid UTF-8; the continuation bytes are read
        // without a bounds check.
        const int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        // The lead's payload mask narrows with the length, 0x1F, 0x0F or 0x07. ü (C3 BC) gives
        // 0x03 << 6 | 0x3C = 0xFC.
        char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += static_cast<std::size_t>(extra) + 1;
        // Past 0xFFFF a surrogate pair is made: U+1F642 less 0x10000 is 0xF642, whose high ten
        // bits 0x3D give 0xD83D and whose low ten bits 0x242 give 0xDE42.
        if (cp >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// The non-empty fields of CSV rows as cells, counting from 1.
inline std::vector<Cell> CsvCells(const std::vector<std::vector<std::string>>& rows) {
    std::vector<Cell> cells;
    // Indexes count from 1, so the first field of the first line is cell (1, 1); empty fields are
    // skipped, so a blank field and a missing one compare alike.
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < rows[r].size(); ++c)
            if (!rows[r][c].empty())
                cells.emplace_back(static_cast<int>(r + 1), static_cast<int>(c + 1), rows[r][c]);
    return cells;
}

// A workbook holding these sheets.
inline Workbook BookOf(std::vector<Worksheet> sheets) {
    Workbook book;
    book.replaceSheets(std::move(sheets));
    return book;
}

} // namespace tessaly::xlstest
