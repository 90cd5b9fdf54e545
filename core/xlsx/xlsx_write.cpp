// The .xlsx writer. libxlsxwriter writes the workbook's frame: every part
// of the file, each sheet with its name and column widths but without cells.
// The cells, nearly the whole file, are then streamed into each sheet part
// by this file's own code, and the parts are packed into a new archive whose
// sheets are compressed on several threads (core/xlsx/zip_write.h). A day's
// sheet thus takes a fraction of the time the library alone needs, and every
// write of the file is checked; the library does not notice when writing its
// own temporary files fails and would pack sheets cut short.
//
// The file is written under a temporary name beside the target, flushed and
// renamed over the former file.
#include "core/xls/workbook_save.h"
#include "core/xlsx/sheet_names.h"
#include "core/xlsx/xlsx_file.h"
#include "core/xlsx/zip_write.h"
#include "tools/codepage.h"
#include "tools/files.h"

#include <xlsxwriter.h>
#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaly {

namespace {

using workbooksave::CellPlace;
using workbooksave::Destination;
using workbooksave::DestinationOf;
using workbooksave::Quoted;

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether text[at] starts "_xHHHH_", the form in which the file stores a
// character that XML cannot hold.
bool StartsEscape(std::string_view text, std::size_t at) {
    return text.size() - at >= 7 && text[at] == '_' && text[at + 1] == 'x' && IsHex(text[at + 2]) &&
           IsHex(text[at + 3]) && IsHex(text[at + 4]) && IsHex(text[at + 5]) && text[at + 6] == '_';
}

void AppendEscape(std::string& out, char32_t c) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += "_x";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += kDigits[(c >> shift) & 0xF];
    out += '_';
}

struct TextSize {
    std::size_t chars = 0;  // UTF-16 code units of the text as Excel shows it
    std::size_t stored = 0; // characters of the stored form, which libxlsxwriter counts
};

// The form in which a cell text is stored (into `out` when it is given), and
// its sizes. Bytes that begin no valid UTF-8 sequence become U+FFFD, as in
// .xls files. Characters that XML cannot hold (controls other than tab and
// line feed, U+FFFE, U+FFFF) and the carriage return, which XML readers turn
// into a line feed, are stored as "_xHHHH_"; a text that itself holds such a
// sequence gets its underscore stored as "_x005F_", so that it reads back as
// it was. Excel reads both forms back into the original text.
TextSize StoredText(std::string_view text, std::string* out) {
    TextSize size;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            ++size.chars;
            if ((byte < 0x20 && byte != '\t' && byte != '\n') ||
                (byte == '_' && StartsEscape(text, i))) {
                if (out != nullptr)
                    AppendEscape(*out, byte);
                size.stored += 7;
            } else {
                if (out != nullptr)
                    out->push_back(static_cast<char>(byte));
                ++size.stored;
            }
            ++i;
            continue;
        }
        const Utf8Char c = DecodeUtf8(text, i);
        const char32_t cp = c.valid() ? c.cp : U'\uFFFD';
        size.chars += cp >= 0x10000 ? 2 : 1;
        if (cp == 0xFFFE || cp == 0xFFFF) {
            if (out != nullptr)
                AppendEscape(*out, cp);
            size.stored += 7;
        } else {
            if (out != nullptr) {
                if (c.valid())
                    out->append(text.substr(i, c.length));
                else
                    AppendUtf8(*out, cp);
            }
            ++size.stored;
        }
        i += c.length;
    }
    return size;
}

std::string Utf8(const std::u16string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = U'\uFFFD';
        }
        AppendUtf8(out, cp);
    }
    return out;
}

// The names of the sheets as the file stores them: Excel's names, made from
// the sheet names with U+FFFE and U+FFFF (which XML cannot hold) taken as "_".
std::vector<std::string> XlsxSheetNames(const Workbook& book) {
    std::vector<std::u16string> given(static_cast<std::size_t>(book.sheetCount()));
    for (int s = 1; s <= book.sheetCount(); ++s) {
        const std::string& name = book.sheetAt(s).name();
        std::u16string& to = given[static_cast<std::size_t>(s - 1)];
        for (std::size_t i = 0; i < name.size();) {
            const Utf8Char c = DecodeUtf8(name, i);
            i += c.length;
            const char32_t cp = !c.valid()                         ? U'\uFFFD'
                                : c.cp >= 0xFFFE && c.cp <= 0xFFFF ? U'_'
                                                                   : c.cp;
            if (cp >= 0x10000) {
                to.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
                to.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
            } else {
                to.push_back(static_cast<char16_t>(cp));
            }
        }
    }
    const std::vector<std::u16string> excel = ExcelSheetNames(std::move(given));
    std::vector<std::string> names;
    names.reserve(excel.size());
    for (const auto& name : excel)
        names.push_back(Utf8(name));
    return names;
}

// What the writer needs to know of a sheet before it writes it.
struct SheetFacts {
    int firstRow = 0; // 0: no cell
    int lastRow = 0;
    int firstCol = 0;
    int lastCol = 0;
    std::uint64_t xmlBound = 0; // bytes the sheet's cells take in the file at most
};

// Checks that the workbook fits an .xlsx file, before any file is touched.
std::vector<SheetFacts> CheckFits(const Workbook& book) {
    std::vector<SheetFacts> facts(static_cast<std::size_t>(book.sheetCount()));
    for (int s = 1; s <= book.sheetCount(); ++s) {
        const Worksheet& sheet = book.sheetAt(s);
        SheetFacts& f = facts[static_cast<std::size_t>(s - 1)];
        sheet.forEachRow([&](int row, const PackedRow& cells) {
            if (row > kXlsxMaxRows)
                throw XlsError("The sheet " + Quoted(sheet.name()) + " has data in row " +
                               std::to_string(row) + ", but an .xlsx sheet holds only " +
                               std::to_string(kXlsxMaxRows) + " rows.");
            if (f.firstRow == 0)
                f.firstRow = row;
            f.lastRow = row;
            f.xmlBound += 32;
            cells.forEach([&](int col, std::string_view text) {
                if (col > kXlsxMaxCols)
                    throw XlsError("The sheet " + Quoted(sheet.name()) + " has data in column " +
                                   std::to_string(col) + " of row " + std::to_string(row) +
                                   ", but an .xlsx sheet holds only " +
                                   std::to_string(kXlsxMaxCols) + " columns.");
                const TextSize size = StoredText(text, nullptr);
                if (size.chars > static_cast<std::size_t>(kXlsxMaxCellChars))
                    throw XlsError("The text in " + CellPlace(sheet.name(), row, col) + " has " +
                                   std::to_string(size.chars) +
                                   " characters, but an .xlsx cell holds at most " +
                                   std::to_string(kXlsxMaxCellChars) + ".");
                if (size.stored > static_cast<std::size_t>(kXlsxMaxCellChars))
                    throw XlsError("The text in " + CellPlace(sheet.name(), row, col) +
                                   " holds so many control characters or \"_x\" sequences that "
                                   "it takes " +
                                   std::to_string(size.stored) +
                                   " characters in an .xlsx cell, which holds at most " +
                                   std::to_string(kXlsxMaxCellChars) + ".");
                f.firstCol = f.firstCol == 0 ? col : std::min(f.firstCol, col);
                f.lastCol = std::max(f.lastCol, col);
                // No byte of a text takes more than 7 in the file ("_x0001_").
                f.xmlBound += 96 + text.size() * 7;
            });
        });
    }
    return facts;
}

// libxlsxwriter's width in characters for a width in 1/256 of the digit
// zero. The file stores the column's width with the cell padding (5 pixels
// of a 7-pixel digit at the default font), which is what the model's unit
// measures too, as in .xls; libxlsxwriter adds that padding to the number of
// characters it is given.
double LibraryWidth(int width) {
    const double w = std::clamp(width, 1, 255 * 256) / 256.0;
    constexpr double kDigit = 7;
    constexpr double kPadding = 5;
    return w >= (kDigit + kPadding) / kDigit ? w - kPadding / kDigit
                                             : w * kDigit / (kDigit + kPadding);
}

// The workbook object of libxlsxwriter, closed (and so freed) exactly once.
class LibraryBook {
public:
    LibraryBook(const std::string& file, const std::string& tmpdir, bool zip64) : tmpdir_(tmpdir) {
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        options.tmpdir = tmpdir_.data();
        options.use_zip64 = zip64 ? LXW_TRUE : LXW_FALSE;
        book_ = workbook_new_opt(file.c_str(), &options);
    }
    LibraryBook(const LibraryBook&) = delete;
    LibraryBook& operator=(const LibraryBook&) = delete;
    ~LibraryBook() {
        if (book_ != nullptr)
            workbook_close(book_);
    }
    lxw_workbook* get() const { return book_; }
    lxw_error close() {
        const lxw_error result = workbook_close(book_);
        book_ = nullptr;
        return result;
    }

private:
    std::string tmpdir_;
    lxw_workbook* book_ = nullptr;
};

// Writes the workbook's frame to `file` with libxlsxwriter: its sheets with
// their names and column widths, no cells; the library's own temporary files
// in `tmpdir`. Throws a message without the file name.
void WriteFrame(const Workbook& book, const std::vector<std::string>& names,
                const std::string& file, const std::string& tmpdir) {
    LibraryBook lib(file, tmpdir, false);
    if (lib.get() == nullptr)
        throw XlsError("libxlsxwriter could not start the workbook");
    auto fail = [](lxw_error error) { throw XlsError(lxw_strerror(error)); };

    for (int s = 1; s <= book.sheetCount(); ++s) {
        const Worksheet& sheet = book.sheetAt(s);
        lxw_worksheet* ws =
            workbook_add_worksheet(lib.get(), names[static_cast<std::size_t>(s - 1)].c_str());
        if (ws == nullptr)
            throw XlsError("libxlsxwriter could not add the sheet " + Quoted(sheet.name()));

        // One call per run of neighbouring columns of the same width.
        const auto widths = sheet.columnWidths();
        for (std::size_t i = 0; i < widths.size();) {
            std::size_t j = i;
            while (j + 1 < widths.size() && widths[j + 1].first == widths[j].first + 1 &&
                   widths[j + 1].second == widths[i].second)
                ++j;
            if (widths[i].first > kXlsxMaxCols)
                break;
            const auto first = static_cast<lxw_col_t>(widths[i].first - 1);
            const auto last = static_cast<lxw_col_t>(std::min(widths[j].first, kXlsxMaxCols) - 1);
            if (const lxw_error e =
                    worksheet_set_column(ws, first, last, LibraryWidth(widths[i].second), nullptr);
                e != LXW_NO_ERROR)
                fail(e);
            i = j + 1;
        }
    }
    if (const lxw_error e = lib.close(); e != LXW_NO_ERROR)
        fail(e);
}

class ZipArchive {
public:
    explicit ZipArchive(const std::string& file) {
        int error = 0;
        zip_ = zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
        if (zip_ == nullptr) {
            zip_error_t e;
            zip_error_init_with_code(&e, error);
            const std::string text = zip_error_strerror(&e);
            zip_error_fini(&e);
            throw XlsError("libxlsxwriter wrote no whole zip archive (" + text + ")");
        }
    }
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;
    ~ZipArchive() { zip_discard(zip_); }
    zip_t* get() const { return zip_; }

private:
    zip_t* zip_ = nullptr;
};

struct Part {
    std::string name;
    std::string data;
};

// The parts of the frame, in the archive's order. Reading a part checks its
// CRC, so a frame the library could not write whole is refused.
std::vector<Part> ReadFrame(const std::string& file) {
    const ZipArchive zip(file);
    std::vector<Part> parts;
    const zip_int64_t entries = zip_get_num_entries(zip.get(), 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* name = zip_get_name(zip.get(), index, 0);
        zip_stat_t st;
        if (name == nullptr || zip_stat_index(zip.get(), index, 0, &st) != 0 ||
            (st.valid & ZIP_STAT_SIZE) == 0 || st.size > (std::uint64_t{1} << 24))
            throw XlsError("libxlsxwriter wrote a damaged part");
        Part part{name, std::string(st.size, '\0')};
        zip_file_t* file = zip_fopen_index(zip.get(), index, 0);
        if (file == nullptr)
            throw XlsError("libxlsxwriter wrote a damaged part");
        std::size_t got = 0;
        zip_int64_t n = 0;
        while (got < part.data.size() &&
               (n = zip_fread(file, part.data.data() + got, part.data.size() - got)) > 0)
            got += static_cast<std::size_t>(n);
        char past = 0;
        if (n >= 0 && got == part.data.size())
            n = zip_fread(file, &past, 1); // reaches the end, where the CRC is checked
        zip_fclose(file);
        if (n != 0 || got != part.data.size())
            throw XlsError("libxlsxwriter wrote a damaged part " + part.name);
        parts.push_back(std::move(part));
    }
    return parts;
}

// The number of the sheet whose part `name` is ("xl/worksheets/sheet3.xml"
// is 3); 0 for other parts.
std::size_t SheetOfPart(std::string_view name) {
    constexpr std::string_view kSheet = "xl/worksheets/sheet";
    if (!name.starts_with(kSheet) || !name.ends_with(".xml"))
        return 0;
    std::size_t sheet = 0;
    for (const char c : name.substr(kSheet.size(), name.size() - kSheet.size() - 4)) {
        if (c < '0' || c > '9' || sheet > 100000)
            return 0;
        sheet = sheet * 10 + static_cast<std::size_t>(c - '0');
    }
    return sheet;
}

// Column letters of column `col` (from 1) appended to `out`.
void AppendColumn(std::string& out, int col) {
    char letters[4];
    int n = 0;
    while (col > 0) {
        letters[n++] = static_cast<char>('A' + (col - 1) % 26);
        col = (col - 1) / 26;
    }
    while (n > 0)
        out += letters[--n];
}

void AppendNumber(std::string& out, int value) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// Appends `text` as XML character data.
void AppendXmlText(std::string& out, std::string_view text) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char* with = c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : nullptr;
        if (with == nullptr)
            continue;
        out.append(text.substr(from, i - from));
        out += with;
        from = i + 1;
    }
    out.append(text.substr(from));
}

bool IsXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

// Writes sheet part `name`: the frame's part with the sheet's cells in its
// empty sheet data and their range as its dimension. The cells are stored as
// libxlsxwriter stores texts in its constant-memory mode, inline.
void WriteSheetPart(xlsx::ZipWriter& zip, const Part& frame, const Worksheet& sheet,
                    const SheetFacts& facts) {
    if (facts.firstRow == 0) {
        zip.addPart(frame.name, frame.data);
        return;
    }
    constexpr std::string_view kEmptyData = "<sheetData/>";
    constexpr std::string_view kFirstCell = "<dimension ref=\"A1\"/>";
    const std::size_t data = frame.data.find(kEmptyData);
    if (data == std::string::npos)
        throw XlsError("libxlsxwriter wrote a sheet in a form this program does not know");
    const std::string_view xml = frame.data;
    std::string head(xml.substr(0, data));
    if (const std::size_t dim = head.find(kFirstCell); dim != std::string::npos) {
        std::string range = "<dimension ref=\"";
        AppendColumn(range, facts.firstCol);
        AppendNumber(range, facts.firstRow);
        if (facts.firstRow != facts.lastRow || facts.firstCol != facts.lastCol) {
            range += ':';
            AppendColumn(range, facts.lastCol);
            AppendNumber(range, facts.lastRow);
        }
        range += "\"/>";
        head.replace(dim, kFirstCell.size(), range);
    }

    // The whole sheet part, past 4 GiB or not, must be known before it starts.
    const bool zip64 = facts.xmlBound + frame.data.size() >= 0xFFFFFFFFULL;
    zip.beginPart(frame.name, zip64);
    head += "<sheetData>";
    zip.write(head);

    std::vector<std::string> columns(static_cast<std::size_t>(facts.lastCol) + 1);
    for (int c = facts.firstCol; c <= facts.lastCol; ++c)
        AppendColumn(columns[static_cast<std::size_t>(c)], c);
    std::string out;
    out.reserve(std::size_t{1} << 17);
    std::string stored;
    std::string rowNumber;
    sheet.forEachRow([&](int row, const PackedRow& cells) {
        rowNumber.clear();
        AppendNumber(rowNumber, row);
        out += "<row r=\"";
        out += rowNumber;
        out += "\">";
        cells.forEach([&](int col, std::string_view text) {
            stored.clear();
            StoredText(text, &stored);
            out += "<c r=\"";
            out += columns[static_cast<std::size_t>(col)];
            out += rowNumber;
            out += IsXmlSpace(stored.front()) || IsXmlSpace(stored.back())
                       ? "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">"
                       : "\" t=\"inlineStr\"><is><t>";
            AppendXmlText(out, stored);
            out += "</t></is></c>";
        });
        out += "</row>";
        if (out.size() >= (std::size_t{1} << 16)) {
            zip.write(out);
            out.clear();
        }
    });
    out += "</sheetData>";
    out += xml.substr(data + kEmptyData.size());
    zip.write(out);
    zip.endPart();
}

// Packs the frame's parts into `fd`, each sheet part with its cells.
void WriteArchive(int fd, const Workbook& book, const std::vector<Part>& frame,
                  const std::vector<SheetFacts>& facts) {
    xlsx::ZipWriter zip(fd);
    std::vector<bool> written(facts.size(), false);
    for (const Part& part : frame) {
        const std::size_t sheet = SheetOfPart(part.name);
        if (sheet == 0) {
            zip.addPart(part.name, part.data);
            continue;
        }
        if (sheet > facts.size() || written[sheet - 1])
            throw XlsError("libxlsxwriter wrote an unexpected sheet part");
        WriteSheetPart(zip, part, book.sheetAt(static_cast<int>(sheet)), facts[sheet - 1]);
        written[sheet - 1] = true;
    }
    if (std::find(written.begin(), written.end(), false) != written.end())
        throw XlsError("libxlsxwriter left out a sheet");
    zip.finish();
}

// ------------------------------------------------ putting the file in place

// Where the file goes: the target (a symbolic link followed), its folder, the
// permissions the new file gets.
// A temporary file beside the target, locked while it lives so that the
// clean-up of another save leaves it alone, and removed unless it was renamed.
class Temporary {
public:
    explicit Temporary(const Destination& where) {
        fd_ = CreateLockedTemporary(JoinPath(where.folder, "." + where.name + ".XXXXXX"), path_);
        if (fd_ < 0)
            error_ = errno;
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    ~Temporary() {
        if (fd_ >= 0) {
            if (!renamed_)
                ::unlink(path_.c_str());
            ::close(fd_);
        }
    }
    int error() const { return error_; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    void renamed() { renamed_ = true; }

private:
    std::string path_;
    int fd_ = -1;
    int error_ = 0;
    bool renamed_ = false;
};

} // namespace

void WriteXlsx(const Workbook& book, const std::string& path) {
    // Everything that can refuse the workbook happens before a file is touched.
    const std::vector<SheetFacts> facts = CheckFits(book);
    const auto names = XlsxSheetNames(book);
    const Destination where = DestinationOf(path);
    auto failed = [&](const std::string& reason) {
        return XlsError("Could not save " + Quoted(path) + ": " + reason + ".");
    };

    RemoveUnlockedTemporaries(where.folder, where.name);
    Temporary temp(where);
    if (temp.fd() < 0)
        throw failed(ErrnoText(temp.error()));
    try {
        // The frame goes to the temporary file first and is read back from
        // it; the library's own temporary files go to the target's folder,
        // which must hold the file anyway. The archive then replaces the
        // frame in the same file.
        WriteFrame(book, names, temp.path(), where.folder);
        const std::vector<Part> frame = ReadFrame(temp.path());
        if (::ftruncate(temp.fd(), 0) != 0 || ::lseek(temp.fd(), 0, SEEK_SET) != 0)
            throw XlsError(ErrnoText(errno));
        WriteArchive(temp.fd(), book, frame, facts);
    } catch (const XlsError& e) {
        throw failed(e.what());
    }
    if (::fchmod(temp.fd(), where.mode) != 0 || ::fsync(temp.fd()) != 0 ||
        ::rename(temp.path().c_str(), where.target.c_str()) != 0)
        throw failed(ErrnoText(errno));
    temp.renamed();
    SyncFolder(where.folder);
}

} // namespace tessaly
