// The .xls reader. The Workbook stream is first walked record by record here:
// that checks the structure before FreeXL allocates anything by the sizes a
// file declares, finds the column widths (which FreeXL does not report), and
// reads the cells: the shared strings, and every number, logical value, error
// and formula result with the number format of its cell. The shared strings
// are ours because FreeXL 1.0 mangles, refuses or misreads a shared string
// that runs through more than two records (one SST or CONTINUE and one
// CONTINUE), which a text of more than about 8,000 characters does. The
// numbers are ours because FreeXL shows dates and times only to the second
// and drops formula cells. FreeXL still reads the 8-bit and rich texts (LABEL,
// RSTRING) and names the sheets of BIFF5, and is not needed at all for a
// BIFF8 workbook without other cells than shared strings, such as ours.
#include "core/cell_format.h"
#include "core/xls/workbook_input.h"
#include "core/xls/xls_common.h"
#include "core/xls/xls_file.h"
#include "tools/codepage.h"
#include "tools/nvstring.h"

#include <freexl.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <bit>
#include <charconv>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace tessaly {

namespace {

using namespace xls;

class Damaged : public XlsError {
public:
    using XlsError::XlsError;
};

// UTF-16 code units to UTF-8, one at a time; a surrogate pair may arrive in
// two pieces, as when a string goes on in a CONTINUE record between them.
class Utf16ToUtf8 {
public:
    explicit Utf16ToUtf8(std::string& out) : out_(out) {}
    void put(char16_t unit) {
        if (high_ != 0) {
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                AppendUtf8(out_, 0x10000 + ((char32_t{high_} - char32_t{0xD800}) << 10) +
                                     (char32_t{unit} - char32_t{0xDC00}));
                high_ = 0;
                return;
            }
            AppendUtf8(out_, 0xFFFD);
            high_ = 0;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF)
            high_ = unit;
        else if (unit >= 0xDC00 && unit <= 0xDFFF)
            AppendUtf8(out_, 0xFFFD);
        else
            AppendUtf8(out_, unit);
    }
    void finish() {
        if (high_ != 0)
            AppendUtf8(out_, 0xFFFD);
        high_ = 0;
    }

private:
    std::string& out_;
    char16_t high_ = 0;
};

struct Record {
    std::uint16_t type;
    std::size_t data; // stream position of the record's data
    std::size_t size;
};

// The Workbook stream in memory, with bounds-checked access to its records.
class Stream {
public:
    Stream(std::vector<unsigned char> bytes, std::string path)
        : bytes_(std::move(bytes)), path_(std::move(path)) {}

    const unsigned char* at(std::size_t pos) const { return bytes_.data() + pos; }
    std::size_t size() const { return bytes_.size(); }

    Record record(std::size_t pos) const {
        if (pos + 4 > bytes_.size())
            damaged("a record runs past the end of the workbook");
        const Record r{Get16(at(pos)), pos + 4, Get16(at(pos + 2))};
        if (r.data + r.size > bytes_.size())
            damaged("a record runs past the end of the workbook");
        return r;
    }
    [[noreturn]] void damaged(const std::string& what) const {
        throw Damaged(Quoted(path_) + " is damaged: " + what + ".");
    }

private:
    std::vector<unsigned char> bytes_;
    std::string path_;
};

// The strings of the SST and its CONTINUE records, as UTF-8. `segments` are the
// data spans of those records in order. `spansMany` tells whether a string
// runs through more than two records.
std::vector<std::string> DecodeSst(const Stream& s,
                                   const std::vector<std::pair<std::size_t, std::size_t>>& segments,
                                   std::uint32_t count, bool& spansMany) {
    std::vector<std::string> strings;
    strings.reserve(count);
    std::size_t seg = 0;
    std::size_t at = segments[0].first;
    auto next = [&] {
        if (++seg == segments.size())
            s.damaged("its table of texts ends in the middle of a text");
        at = segments[seg].first;
    };
    // Bytes outside the characters run on into the next record as they are.
    auto byte = [&]() -> unsigned {
        while (at == segments[seg].second)
            next();
        return *s.at(at++);
    };
    auto skip = [&](std::size_t n) {
        while (n > 0) {
            while (at == segments[seg].second)
                next();
            const std::size_t k = std::min(n, segments[seg].second - at);
            at += k;
            n -= k;
        }
    };

    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t first = seg;
        const unsigned lo = byte();
        const std::size_t chars = lo | (byte() << 8);
        const unsigned flags = byte();
        std::size_t runs = 0;
        if ((flags & 0x08) != 0) {
            const unsigned r = byte();
            runs = r | (byte() << 8);
        }
        std::size_t phonetic = 0;
        if ((flags & 0x04) != 0)
            for (int k = 0; k < 4; ++k)
                phonetic |= static_cast<std::size_t>(byte()) << (8 * k);
        bool wide = (flags & 0x01) != 0;

        std::string text;
        text.reserve(chars);
        Utf16ToUtf8 utf8(text);
        std::size_t left = chars;
        while (left > 0) {
            if (at == segments[seg].second) {
                // Characters that go on in the next record begin with their
                // own flags byte: each piece may be 8-bit or UTF-16.
                next();
                if (at == segments[seg].second)
                    continue;
                wide = (*s.at(at++) & 0x01) != 0;
            }
            const std::size_t fit = (segments[seg].second - at) / (wide ? 2 : 1);
            if (fit == 0)
                s.damaged("a character of its table of texts is cut in two");
            const std::size_t n = std::min(left, fit);
            const unsigned char* p = s.at(at);
            if (wide) {
                for (std::size_t k = 0; k < n; ++k)
                    utf8.put(static_cast<char16_t>(Get16(p + 2 * k)));
            } else {
                // Mostly plain ASCII: taken as it is, a run at a time.
                std::size_t k = 0;
                while (k < n) {
                    std::size_t ascii = k;
                    while (ascii < n && p[ascii] < 0x80)
                        ++ascii;
                    text.append(reinterpret_cast<const char*>(p + k), ascii - k);
                    for (k = ascii; k < n && p[k] >= 0x80; ++k)
                        AppendUtf8(text, p[k]);
                }
            }
            at += n * (wide ? 2 : 1);
            left -= n;
        }
        utf8.finish();
        skip(runs * 4 + phonetic);
        spansMany = spansMany || seg > first + 1;
        strings.push_back(std::move(text));
    }
    return strings;
}

// What the walk over the stream found about one worksheet.
struct SheetFacts {
    // The cells the walk reads, and the column widths. The name only for
    // BIFF8: FreeXL names the sheets of BIFF5.
    Worksheet cells{""};
    // Per row from 0: one past the last column of a text that only FreeXL
    // reads (LABEL, RSTRING), so that FreeXL is asked only for cells that can
    // exist.
    std::vector<std::uint16_t> labelEnd;
    // Cells beside the shared strings (numbers, formulas, labels ...): FreeXL
    // sees such a workbook, as the checks before it are made for it.
    bool otherCells = false;
};

// What the workbook's globals tell about reading the cells of every sheet.
struct BookFacts {
    int biff = 0;
    std::vector<std::string> sst;
    std::vector<NumberShape> xfShapes; // what the number format of each XF shows, by XF index
    DateSystem dates = DateSystem::From1900;
    std::uint16_t codePage = 0; // of the 8-bit texts of BIFF5; 0: none given
};

struct StreamFacts {
    BookFacts book;
    std::vector<SheetFacts> sheets;    // worksheets, in the workbook's order
    bool longTexts = false;            // a shared string runs through three records or more
    std::vector<unsigned char> stream; // the workbook stream itself, for FreeXL
    bool needsFreeXl() const {
        return book.biff != 8 || std::any_of(sheets.begin(), sheets.end(),
                                             [](const SheetFacts& s) { return s.otherCells; });
    }
};

// The file at `path`, opened only when it is a regular file of a sane size.
GsfInput* OpenWorkbookFile(const std::string& path) {
    const int fd = workbookinput::OpenWorkbookFile(path);
    const std::string where = "Could not open " + Quoted(path) + ": ";
    FILE* stream = ::fdopen(fd, "rb");
    if (stream == nullptr) {
        const int error = errno;
        ::close(fd);
        throw workbookinput::CannotOpen(where, error);
    }
    EnsureGsf();
    // libgsf reads from this descriptor only, and closes it with the input.
    GsfInput* file = gsf_input_stdio_new_FILE(path.c_str(), stream, FALSE);
    if (file == nullptr) {
        std::fclose(stream);
        throw XlsError(where + "it cannot be read.");
    }
    return file;
}

std::vector<unsigned char> ReadWorkbookStream(const std::string& path) {
    const GRef<GsfInput> file(OpenWorkbookFile(path));
    GError* error = nullptr;
    GRef<GsfInfile> ole(gsf_infile_msole_new(file.get(), &error));
    if (ole.get() == nullptr) {
        GErrorText(error);
        throw XlsError(Quoted(path) + " is not an Excel workbook.");
    }
    // "Workbook" in BIFF8, "Book" in BIFF5; some writers spell them otherwise.
    GsfInput* found = nullptr;
    const int children = gsf_infile_num_children(ole.get());
    for (const char* wanted : {"Workbook", "Book"})
        for (int i = 0; i < children && found == nullptr; ++i) {
            const char* name = gsf_infile_name_by_index(ole.get(), i);
            if (name != nullptr && ::strcasecmp(name, wanted) == 0)
                found = gsf_infile_child_by_index(ole.get(), i);
        }
    GRef<GsfInput> stream(found);
    if (stream.get() == nullptr)
        throw XlsError(Quoted(path) + " holds no Excel workbook.");
    const gsf_off_t size = gsf_input_size(stream.get());
    if (size < 4 || size > gsf_input_size(file.get()))
        throw Damaged(Quoted(path) + " is damaged: its workbook stream has a wrong size.");
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    if (gsf_input_read(stream.get(), bytes.size(), bytes.data()) == nullptr)
        throw Damaged(Quoted(path) + " is damaged: its workbook stream cannot be read.");
    return bytes;
}

// The name of a BIFF8 BOUNDSHEET record: character count, flags, characters.
std::string SheetName(const Stream& s, const Record& r) {
    std::string name;
    if (r.size < 8)
        return name;
    const std::size_t chars = *s.at(r.data + 6);
    const bool wide = (*s.at(r.data + 7) & 0x01) != 0;
    const std::size_t fit = std::min(chars, (r.size - 8) / (wide ? 2 : 1));
    const unsigned char* p = s.at(r.data + 8);
    Utf16ToUtf8 utf8(name);
    for (std::size_t k = 0; k < fit; ++k)
        utf8.put(wide ? static_cast<char16_t>(Get16(p + 2 * k)) : static_cast<char16_t>(p[k]));
    utf8.finish();
    return name;
}

// The 8-bit text of BIFF5 in the workbook's code page. Western workbooks
// (code page 1252, or none given) are decoded here; other code pages through
// the system's converter, and as Windows-1252 should it not know them.
std::string Text8(const unsigned char* p, std::size_t n, std::uint16_t codePage) {
    const std::string_view bytes(reinterpret_cast<const char*>(p), n);
    std::string name;
    if (codePage == 10000 || codePage == 0x8000)
        name = "MACINTOSH";
    else if (codePage != 0 && codePage != 1252 && codePage != 0x8001 && codePage != 367 &&
             codePage != 1200)
        name = "CP" + std::to_string(codePage);
    if (!name.empty()) {
        gsize written = 0;
        gchar* utf8 = g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8",
                                name.c_str(), nullptr, &written, nullptr);
        if (utf8 != nullptr) {
            std::string text(utf8, written);
            g_free(utf8);
            return text;
        }
    }
    return Cp1252ToUtf8(bytes);
}

// The text result of a formula: a STRING record, whose characters must fit
// in it (CheckRecords refuses one that claims more).
std::string FormulaString(const unsigned char* d, std::size_t size, const BookFacts& book) {
    if (size < 2)
        return {};
    const std::size_t chars = Get16(d);
    if (book.biff != 8)
        return Text8(d + 2, std::min(chars, size - 2), book.codePage);
    if (size < 3)
        return {};
    const unsigned flags = d[2];
    const std::size_t header = 3 + ((flags & 0x08) != 0 ? 2 : 0) + ((flags & 0x04) != 0 ? 4 : 0);
    if (size < header)
        return {};
    const bool wide = (flags & 0x01) != 0;
    const std::size_t fit = std::min(chars, (size - header) / (wide ? 2 : 1));
    std::string text;
    Utf16ToUtf8 utf8(text);
    for (std::size_t k = 0; k < fit; ++k)
        utf8.put(wide ? static_cast<char16_t>(Get16(d + header + 2 * k))
                      : static_cast<char16_t>(d[header + k]));
    utf8.finish();
    return text;
}

double Double(const unsigned char* p) {
    return std::bit_cast<double>(std::uint64_t{Get32(p)} | (std::uint64_t{Get32(p + 4)} << 32));
}

// An RK value: a number packed into 32 bits, a whole number or the upper half
// of a double, either of them possibly times 100.
double RkNumber(std::uint32_t rk) {
    const double v = (rk & 0x02) != 0 ? static_cast<double>(static_cast<std::int32_t>(rk) >> 2)
                                      : std::bit_cast<double>(std::uint64_t{rk & ~3U} << 32);
    return (rk & 0x01) != 0 ? v / 100 : v;
}

// An error value as the spreadsheet programs show it.
std::string ErrorText(unsigned code) {
    switch (code) {
    case 0x00:
        return "#NULL!";
    case 0x07:
        return "#DIV/0!";
    case 0x0F:
        return "#VALUE!";
    case 0x17:
        return "#REF!";
    case 0x1D:
        return "#NAME?";
    case 0x24:
        return "#NUM!";
    default: // 0x2A, and codes of later programs that this format does not name
        return "#N/A";
    }
}

SheetFacts ScanSheet(const Stream& s, std::size_t start, const BookFacts& book) {
    SheetFacts sheet;
    const auto number = [&](std::uint16_t xf, double value) {
        const NumberShape shape =
            xf < book.xfShapes.size() ? book.xfShapes[xf] : NumberShape::Plain;
        return NumberCellText(value, shape, book.dates);
    };
    // The cells of a row mostly come one after the other, left to right: they
    // are gathered and the row is set at once. Anything else (a cell left of
    // the last one, a row visited again) goes cell by cell.
    int gatheredRow = 0;
    std::vector<std::pair<int, std::string>> gathered;
    const auto setGathered = [&] {
        if (!gathered.empty())
            sheet.cells.setRow(gatheredRow, gathered);
        gathered.clear();
    };
    const auto put = [&](unsigned row, unsigned col, std::string_view text) {
        if (col >= static_cast<unsigned>(kXlsMaxCols))
            return;
        const int r = static_cast<int>(row) + 1;
        const int c = static_cast<int>(col) + 1;
        if (r != gatheredRow) {
            setGathered();
            gatheredRow = r;
        } else if (!gathered.empty() && c <= gathered.back().first) {
            setGathered();
            sheet.cells.setText(r, c, text);
            return;
        }
        gathered.emplace_back(c, text);
    };
    Record r = s.record(start);
    if (r.type != kBof)
        s.damaged("a sheet does not start where the workbook says");
    std::size_t pos = r.data + r.size;
    // The cell of a formula whose text result follows in a STRING record,
    // after its shared or array formula, if any.
    std::optional<std::pair<unsigned, unsigned>> textResult;
    // Charts and other objects inside a sheet come as BOF ... EOF of their own.
    int depth = 1;
    while (depth > 0) {
        r = s.record(pos);
        pos = r.data + r.size;
        const unsigned char* d = s.at(r.data);
        unsigned cellRow = 0;
        unsigned cellEnd = 0;
        bool label = false;
        if (r.type == kString) {
            if (textResult && depth == 1)
                put(textResult->first, textResult->second, FormulaString(d, r.size, book));
            textResult.reset();
        } else if (r.type != kShrFmla && r.type != kArray && r.type != kTable &&
                   r.type != kContinue) {
            textResult.reset();
        }
        switch (r.type) {
        case kBof:
            ++depth;
            break;
        case kEof:
            --depth;
            break;
        case kDimensions: {
            const bool wide = book.biff == 8 && r.size >= 14;
            const std::uint32_t rows = wide ? Get32(d + 4) : (r.size >= 10 ? Get16(d + 2) : 0);
            const std::uint32_t cols = r.size >= 10 ? Get16(d + (wide ? 10 : 6)) : 0;
            if (rows > static_cast<std::uint32_t>(kXlsMaxRows) ||
                cols > static_cast<std::uint32_t>(kXlsMaxCols))
                s.damaged("a sheet claims " + std::to_string(rows) + " rows and " +
                          std::to_string(cols) + " columns");
            break;
        }
        case kColInfo:
            if (depth == 1 && r.size >= 6) {
                const int first = Get16(d);
                const int last = std::min<int>(Get16(d + 2), kXlsMaxCols - 1);
                const int width = Get16(d + 4);
                for (int c = first; c <= last && width > 0; ++c)
                    sheet.cells.setColumnWidth(c + 1, width);
            }
            break;
        case kLabelSst:
            if (depth == 1 && book.biff == 8 && r.size >= 10) {
                const std::uint32_t index = Get32(d + 6);
                if (index >= book.sst.size())
                    s.damaged("a cell refers to a text that is not there");
                put(Get16(d), Get16(d + 2), book.sst[index]);
            }
            break;
        case kLabel:
        case kRString:
            label = true;
            if (r.size >= 4) {
                cellRow = Get16(d);
                cellEnd = Get16(d + 2) + 1U;
            }
            break;
        case kNumber:
        case kRk:
        case kBoolErr:
        case kFormula:
            if (r.size >= 4) {
                cellRow = Get16(d);
                cellEnd = Get16(d + 2) + 1U;
            }
            if (depth != 1)
                break;
            if (r.type == kNumber && r.size >= 14) {
                put(Get16(d), Get16(d + 2), number(Get16(d + 4), Double(d + 6)));
            } else if (r.type == kRk && r.size >= 10) {
                put(Get16(d), Get16(d + 2), number(Get16(d + 4), RkNumber(Get32(d + 6))));
            } else if (r.type == kBoolErr && r.size >= 8) {
                put(Get16(d), Get16(d + 2),
                    d[7] != 0 ? ErrorText(d[6]) : BooleanCellText(d[6] != 0));
            } else if (r.type == kFormula && r.size >= 14) {
                // The result the writing program computed last: a number, or
                // after the marker FFFF in its last two bytes, its kind in the
                // first byte: a text (in the STRING record that follows), a
                // logical value, an error, or an empty text.
                const unsigned row = Get16(d);
                const unsigned col = Get16(d + 2);
                if (Get16(d + 12) != 0xFFFF)
                    put(row, col, number(Get16(d + 4), Double(d + 6)));
                else if (d[6] == 0x00)
                    textResult.emplace(row, col);
                else if (d[6] == 0x01)
                    put(row, col, BooleanCellText(d[8] != 0));
                else if (d[6] == 0x02)
                    put(row, col, ErrorText(d[8]));
                else
                    put(row, col, "");
            }
            break;
        case kMulRk:
            if (r.size >= 6) {
                cellRow = Get16(d);
                cellEnd = Get16(d + r.size - 2) + 1U;
            }
            if (depth == 1 && r.size >= 6) {
                // Row, first column, then per cell its XF and RK value, and the
                // last column, which the count of cells already tells.
                const unsigned first = Get16(d + 2);
                const std::size_t count = (r.size - 6) / 6;
                for (std::size_t k = 0; k < count; ++k)
                    put(Get16(d), first + static_cast<unsigned>(k),
                        number(Get16(d + 4 + 6 * k), RkNumber(Get32(d + 6 + 6 * k))));
            }
            break;
        default:
            break;
        }
        if (cellEnd > 0 && depth == 1) {
            sheet.otherCells = true;
            cellEnd = std::min<unsigned>(cellEnd, kXlsMaxCols);
            if (label) {
                if (sheet.labelEnd.size() <= cellRow)
                    sheet.labelEnd.resize(cellRow + 1, 0);
                if (sheet.labelEnd[cellRow] < cellEnd)
                    sheet.labelEnd[cellRow] = static_cast<std::uint16_t>(cellEnd);
            }
        }
    }
    setGathered();
    return sheet;
}

// FreeXL walks the whole stream record by record, wherever the sheets start,
// and copies as many characters as a text in a record claims, past the end of
// that record: a cell's text, a number format, a sheet's name, a formula's
// text result. Such a record anywhere in the stream is refused before FreeXL
// sees it.
struct TextField {
    std::size_t count; // offset of the character count
    std::size_t flags; // offset of the flags byte (BIFF8 only)
    std::uint16_t type;
    bool countIsByte; // one byte, else two
};

constexpr TextField kBiff8Texts[] = {
    {.count = 6, .flags = 8, .type = kLabel, .countIsByte = false},
    {.count = 6, .flags = 8, .type = kRString, .countIsByte = false},
    {.count = 2, .flags = 4, .type = kFormat, .countIsByte = false},
    {.count = 6, .flags = 7, .type = kBoundSheet, .countIsByte = true},
    {.count = 0, .flags = 2, .type = kString, .countIsByte = false},
};
constexpr TextField kBiff5Texts[] = {
    {.count = 6, .flags = 0, .type = kLabel, .countIsByte = false},
    {.count = 6, .flags = 0, .type = kRString, .countIsByte = false},
    {.count = 2, .flags = 0, .type = kFormat, .countIsByte = true},
    {.count = 6, .flags = 0, .type = kBoundSheet, .countIsByte = true},
    {.count = 0, .flags = 0, .type = kString, .countIsByte = false},
};

bool TextFits(const unsigned char* d, std::size_t size, const TextField& f, int biff) {
    const std::size_t countEnd = f.count + (f.countIsByte ? 1 : 2);
    if (size < countEnd)
        return true; // too short to claim anything; FreeXL checks the size itself
    const std::size_t chars = f.countIsByte ? d[f.count] : Get16(d + f.count);
    if (biff != 8)
        return countEnd + chars <= size;
    if (size <= f.flags)
        return chars == 0;
    const unsigned flags = d[f.flags];
    // Rich-text runs and phonetic data put a count of their own before the
    // characters.
    const std::size_t header =
        f.flags + 1 + ((flags & 0x08) != 0 ? 2 : 0) + ((flags & 0x04) != 0 ? 4 : 0);
    return header + chars * ((flags & 0x01) != 0 ? 2 : 1) <= size;
}

// FreeXL also takes a sheet's size from every DIMENSIONS record it meets and
// makes room for its cells each time, losing the room it made before: a
// second one in the same sheet would cost up to hundreds of megabytes at every
// opening. A sheet holds one. FreeXL reads the layout of each part of the
// stream by that part's own BOF and decodes every table of texts (SST) it
// meets, while the checks here go by the workbook's first BOF and the one SST
// of a BIFF8 workbook's globals: parts of another Excel version, or an SST
// anywhere else, are refused.
void CheckRecords(const Stream& s, int biff) {
    const std::uint16_t version = biff == 8 ? 0x0600 : 0x0500;
    std::size_t pos = 0;
    int sizes = 0;       // DIMENSIONS records since the last BOF
    bool globals = true; // until the first EOF
    int tables = 0;
    while (pos + 4 <= s.size()) {
        const std::size_t size = Get16(s.at(pos + 2));
        if (pos + 4 + size > s.size())
            break; // the walk over the sheets tells about this one
        const std::uint16_t type = Get16(s.at(pos));
        if (type == kBof) {
            sizes = 0;
            if (size >= 2 && Get16(s.at(pos + 4)) != version)
                s.damaged("its parts are of different Excel versions");
        } else if (type == kEof) {
            globals = false;
        } else if (type == kDimensions && ++sizes > 1) {
            s.damaged("a sheet gives its size twice");
        } else if (type == kSst && (biff != 8 || !globals || ++tables > 1)) {
            s.damaged("it holds a table of texts where none belongs");
        }
        for (const TextField& f : biff == 8 ? std::span(kBiff8Texts) : std::span(kBiff5Texts))
            if (f.type == type && !TextFits(s.at(pos + 4), size, f, biff))
                s.damaged(type == kLabel || type == kRString
                              ? "a cell's text runs past the end of its record"
                              : "a text runs past the end of its record");
        pos += 4 + size;
    }
}

// The shape of a FORMAT record's code, and the number it gives the format.
// Only the ASCII characters of a code tell a date or time; any other stands
// for a character that does not.
std::pair<std::uint16_t, NumberShape> FormatShape(const unsigned char* d, std::size_t size,
                                                  int biff) {
    std::string code;
    if (biff == 8 && size >= 5) {
        const std::size_t chars = Get16(d + 2);
        const unsigned flags = d[4];
        const std::size_t header =
            5 + ((flags & 0x08) != 0 ? 2 : 0) + ((flags & 0x04) != 0 ? 4 : 0);
        const bool wide = (flags & 0x01) != 0;
        const std::size_t fit =
            size < header ? 0 : std::min(chars, (size - header) / (wide ? 2 : 1));
        for (std::size_t k = 0; k < fit; ++k) {
            const unsigned unit = wide ? Get16(d + header + 2 * k) : d[header + k];
            code += unit < 0x80 ? static_cast<char>(unit) : '\x01';
        }
    } else if (biff != 8 && size >= 3) {
        const std::size_t fit = std::min<std::size_t>(d[2], size - 3);
        for (std::size_t k = 0; k < fit; ++k)
            code += d[3 + k] < 0x80 ? static_cast<char>(d[3 + k]) : '\x01';
    }
    return {size >= 2 ? Get16(d) : 0, ShapeOfFormatCode(code)};
}

StreamFacts ScanWorkbook(const std::string& path) {
    StreamFacts facts;
    BookFacts& book = facts.book;
    facts.stream = ReadWorkbookStream(path);
    const Stream s(facts.stream, path);
    Record r = s.record(0);
    if (r.type != kBof || r.size < 4)
        throw XlsError(Quoted(path) + " is no Excel 95 or 97-2003 workbook.");
    const std::uint16_t version = Get16(s.at(r.data));
    if (version == 0x0600)
        book.biff = 8;
    else if (version == 0x0500)
        book.biff = 5;
    else
        throw XlsError(Quoted(path) + " is a workbook of an Excel version before 95.");

    struct Entry {
        std::size_t start;
        std::string name;
    };
    std::vector<Entry> worksheets;
    std::map<std::uint16_t, NumberShape> formats; // the file's own, by number
    std::vector<std::uint16_t> xfFormats;         // the format of each XF, in order
    std::size_t pos = r.data + r.size;
    for (;;) {
        r = s.record(pos);
        pos = r.data + r.size;
        const unsigned char* d = s.at(r.data);
        if (r.type == kEof)
            break;
        if (r.type == kFilePass)
            throw XlsError("Could not open " + Quoted(path) + ": it is protected by a password.");
        if (r.type == kBoundSheet && r.size >= 6) {
            const std::uint32_t start = Get32(d);
            if (start + std::size_t{4} > s.size())
                s.damaged("a sheet starts past the end of the workbook");
            if (d[5] == 0) // a worksheet, not a chart or macro sheet
                worksheets.push_back({start, book.biff == 8 ? SheetName(s, r) : ""});
        } else if (r.type == kSst && r.size >= 8 && book.biff == 8) {
            std::vector<std::pair<std::size_t, std::size_t>> segments{
                {r.data + 8, r.data + r.size}};
            std::size_t bytes = r.size - 8;
            while (pos + 4 <= s.size() && Get16(s.at(pos)) == kContinue) {
                const Record c = s.record(pos);
                segments.emplace_back(c.data, c.data + c.size);
                bytes += c.size;
                pos = c.data + c.size;
            }
            const std::uint32_t count = Get32(d + 4);
            // Every string takes at least its three header bytes.
            if (count > bytes / 3)
                s.damaged("its table of texts claims more texts than it holds");
            book.sst = DecodeSst(s, segments, count, facts.longTexts);
        } else if (r.type == kFormat && r.size >= 2) {
            const auto [index, shape] = FormatShape(d, r.size, book.biff);
            formats[index] = shape;
        } else if (r.type == kXf && r.size >= 4 && xfFormats.size() < 0x10000) {
            xfFormats.push_back(Get16(d + 2));
        } else if (r.type == kDateMode && r.size >= 2) {
            book.dates = Get16(d) == 1 ? DateSystem::From1904 : DateSystem::From1900;
        } else if (r.type == kCodePage && r.size >= 2) {
            book.codePage = Get16(d);
        }
    }
    // A format the file spells out goes before the built-in one of that number.
    book.xfShapes.reserve(xfFormats.size());
    for (const std::uint16_t format : xfFormats) {
        const auto own = formats.find(format);
        book.xfShapes.push_back(own != formats.end() ? own->second : ShapeOfBuiltInFormat(format));
    }
    CheckRecords(s, book.biff);
    for (const Entry& entry : worksheets) {
        facts.sheets.push_back(ScanSheet(s, entry.start, book));
        facts.sheets.back().cells.setName(entry.name);
    }
    return facts;
}

std::string FreeXlErrorText(int code) {
    switch (code) {
    case FREEXL_FILE_NOT_FOUND:
        return "it cannot be opened";
    case FREEXL_INSUFFICIENT_MEMORY:
        return "there is not enough memory to read it";
    case FREEXL_INVALID_CFBF_HEADER:
    case FREEXL_CFBF_INVALID_SIGNATURE:
        return "it is not an Excel workbook";
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
        return "it holds no Excel workbook";
    case FREEXL_UNSUPPORTED_CHARSET:
        return "its character set is not supported";
    default:
        return "it is damaged (reader code " + std::to_string(code) + ")";
    }
}

// The text of a cell as the grid shows it; empty for an empty cell.
std::string CellText(const FreeXL_CellValue& value) {
    char buffer[64];
    switch (value.type) {
    case FREEXL_CELL_INT: {
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value.value.int_value);
        return {buffer, result.ptr};
    }
    case FREEXL_CELL_DOUBLE:
        return NumberCellText(value.value.double_value, NumberShape::Plain, DateSystem::From1900);
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT:
    case FREEXL_CELL_DATE:
    case FREEXL_CELL_DATETIME:
    case FREEXL_CELL_TIME:
        return value.value.text_value != nullptr ? value.value.text_value : "";
    default:
        return {};
    }
}

class FreeXlHandle {
public:
    FreeXlHandle() = default;
    FreeXlHandle(const FreeXlHandle&) = delete;
    FreeXlHandle& operator=(const FreeXlHandle&) = delete;
    ~FreeXlHandle() {
        if (handle != nullptr)
            freexl_close(handle);
    }
    const void* handle = nullptr;
};

// A BIFF8 workbook of shared strings only, read by our own walk alone.
std::vector<Worksheet> WalkedSheets(StreamFacts& facts) {
    std::vector<Worksheet> sheets;
    sheets.reserve(facts.sheets.size());
    for (SheetFacts& f : facts.sheets)
        sheets.push_back(std::move(f.cells));
    return sheets;
}

// FreeXL trusts the compound file around the workbook stream: a directory entry
// whose name claims more than its 64 bytes makes it read far past its own
// buffer. So it never sees the file itself, only a container written here with
// nothing but the workbook stream that libgsf already read, in a temporary file
// that is removed again.
class CleanCopy {
public:
    CleanCopy(const std::vector<unsigned char>& stream, int biff, const std::string& where) {
        EnsureGsf();
        GRef<GsfOutput> memory(gsf_output_memory_new());
        if (memory.get() == nullptr)
            throw XlsError(where + "there is not enough memory to read it.");
        bool ok = true;
        {
            GRef<GsfOutfile> ole(gsf_outfile_msole_new(memory.get()));
            if (ole.get() == nullptr)
                throw XlsError(where + "its workbook cannot be handed to the reader.");
            {
                GRef<GsfOutput> child(
                    gsf_outfile_new_child(ole.get(), biff == 8 ? "Workbook" : "Book", FALSE));
                if (child.get() == nullptr)
                    throw XlsError(where + "its workbook cannot be handed to the reader.");
                ok = gsf_output_write(child.get(), stream.size(), stream.data()) && ok;
                ok = gsf_output_close(child.get()) && ok;
            }
            ok = gsf_output_close(GSF_OUTPUT(ole.get())) && ok;
        }
        if (!ok)
            throw XlsError(where + "its workbook cannot be handed to the reader.");
        const guint8* bytes = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(memory.get()));
        const auto size = static_cast<std::size_t>(gsf_output_size(memory.get()));

        std::string folder = NVString::GetTempFolder();
        if (folder.empty())
            folder = "/tmp";
        path_ = folder + "/tessaly-read-XXXXXX";
        const int fd = ::mkstemp(path_.data());
        if (fd < 0) {
            path_.clear();
            throw XlsError(where + "no temporary file can be made for the reader.");
        }
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd, bytes + done, size - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
        if (done != size)
            throw XlsError(where + "the temporary file for the reader cannot be written.");
    }
    CleanCopy(const CleanCopy&) = delete;
    CleanCopy& operator=(const CleanCopy&) = delete;
    ~CleanCopy() {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Any other workbook: FreeXL reads the sheets and their cells, our walk adds the
// shared-string texts and the widths of the sheets it can match.
std::vector<Worksheet> FreeXlSheets(const std::string& path, StreamFacts& facts) {
    const std::string where = "Could not open " + Quoted(path) + ": ";
    // FreeXL reads memory it never wrote for a shared string that runs through
    // more than two records, and then fails at random; it must not see one.
    if (facts.longTexts)
        throw XlsError(where + "it holds numbers, dates or formulas beside a text of more "
                               "than about 8,000 characters, which this reader cannot take.");
    const CleanCopy copy(facts.stream, facts.book.biff, where);
    FreeXlHandle xls;
    const int opened = freexl_open(copy.path().c_str(), &xls.handle);
    if (opened != FREEXL_OK)
        throw XlsError(where + FreeXlErrorText(opened) + ".");
    if (xls.handle == nullptr) // FreeXL's answer to a file it judges crafted
        throw XlsError(where + "it is damaged.");
    unsigned int info = 0;
    if (freexl_get_info(xls.handle, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK &&
        info == FREEXL_BIFF_OBFUSCATED)
        throw XlsError(where + "it is protected by a password.");
    unsigned int count = 0;
    if (freexl_get_info(xls.handle, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK || count > 0xFFFF)
        throw XlsError(where + "its sheets cannot be read.");

    std::vector<bool> used(facts.sheets.size(), false);
    std::vector<Worksheet> sheets;
    sheets.reserve(count);
    for (unsigned int s = 0; s < count; ++s) {
        const auto index = static_cast<unsigned short>(s);
        const char* name = nullptr;
        unsigned int rows = 0;
        unsigned short cols = 0;
        if (freexl_get_worksheet_name(xls.handle, index, &name) != FREEXL_OK ||
            freexl_select_active_worksheet(xls.handle, index) != FREEXL_OK ||
            freexl_worksheet_dimensions(xls.handle, &rows, &cols) != FREEXL_OK)
            throw XlsError(where + "sheet " + std::to_string(s + 1) + " cannot be read.");
        if (rows > static_cast<unsigned>(kXlsMaxRows) || cols > kXlsMaxCols)
            throw XlsError(where + "sheet " + std::to_string(s + 1) + " is damaged.");
        const std::string sheetName = name != nullptr ? name : "";

        // Our walk's facts for this sheet: by name in BIFF8; in BIFF5, whose
        // names we do not decode, by position when the counts agree.
        SheetFacts* known = nullptr;
        for (std::size_t k = 0; k < facts.sheets.size() && known == nullptr; ++k)
            if (!used[k] && (facts.book.biff == 8 ? facts.sheets[k].cells.name() == sheetName
                                                  : k == s && count == facts.sheets.size())) {
                used[k] = true;
                known = &facts.sheets[k];
            }
        FreeXL_CellValue value{};
        if (known == nullptr) {
            // A sheet the walk cannot match: FreeXL's cells as FreeXL reads them.
            sheets.emplace_back(sheetName);
            for (unsigned int r = 0; r < rows; ++r)
                for (unsigned short c = 0; c < cols; ++c) {
                    if (freexl_get_cell_value(xls.handle, r, c, &value) != FREEXL_OK ||
                        value.type == FREEXL_CELL_NULL)
                        continue;
                    const std::string text = CellText(value);
                    if (!text.empty())
                        sheets.back().setText(static_cast<int>(r + 1), c + 1, text);
                }
            continue;
        }
        // The walk's cells, and FreeXL's texts of the LABEL and RSTRING records
        // where the walk has no cell of its own.
        sheets.push_back(std::move(known->cells));
        Worksheet& sheet = sheets.back();
        sheet.setName(sheetName);
        rows = std::min<unsigned>(rows, static_cast<unsigned>(known->labelEnd.size()));
        for (unsigned int r = 0; r < rows; ++r) {
            const unsigned short end = std::min<unsigned short>(cols, known->labelEnd[r]);
            for (unsigned short c = 0; c < end; ++c) {
                const int row = static_cast<int>(r + 1);
                if (sheet.text(row, c + 1).empty() &&
                    freexl_get_cell_value(xls.handle, r, c, &value) == FREEXL_OK &&
                    value.type == FREEXL_CELL_TEXT && value.value.text_value != nullptr)
                    sheet.setText(row, c + 1, value.value.text_value);
            }
        }
    }
    return sheets;
}

} // namespace

int ReadXls(const std::string& path, std::vector<Worksheet>& sheets) {
    StreamFacts facts = ScanWorkbook(path);
    sheets = facts.needsFreeXl() ? FreeXlSheets(path, facts) : WalkedSheets(facts);
    return facts.book.biff;
}

} // namespace tessaly
