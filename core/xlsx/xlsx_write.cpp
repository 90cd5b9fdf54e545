// The .xlsx writer: libxlsxwriter writes the workbook row by row (its constant
// memory mode) under a temporary name beside the target; the written file is
// then read back and checked cell for cell before it is flushed and renamed
// over the former file.
//
// The read-back is needed because libxlsxwriter keeps each sheet's XML in
// temporary files of its own and does not notice when writing them fails (a
// full disk): it then packs the sheets cut short into a well-formed zip and
// reports success. The check costs a fraction of the save and is the only
// way to know that the file holds the whole workbook.
#include "core/xls/workbook_save.h"
#include "core/xlsx/sheet_names.h"
#include "core/xlsx/xlsx_file.h"
#include "tools/codepage.h"
#include "tools/files.h"

#include <expat.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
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

// What the cells of one sheet come to in the file: their number and a hash of
// every cell's place and stored text in order. The writer sums the cells it
// hands to libxlsxwriter, the check the cells it finds in the file.
class CellSum {
public:
    void add(int row, int col, std::string_view stored) {
        ++count_;
        std::uint64_t h = std::hash<std::string_view>{}(stored);
        h ^= (static_cast<std::uint64_t>(row) << 20) ^ static_cast<std::uint64_t>(col);
        hash_ = (hash_ ^ h) * 0x100000001B3ULL;
        hash_ ^= hash_ >> 29;
    }
    bool operator==(const CellSum& other) const {
        return count_ == other.count_ && hash_ == other.hash_;
    }
    std::uint64_t count() const { return count_; }

private:
    std::uint64_t count_ = 0;
    std::uint64_t hash_ = 0xCBF29CE484222325ULL;
};

// Checks that the workbook fits an .xlsx file, before any file is touched.
// Returns the estimated size of the largest sheet part, for the choice of
// ZIP64.
std::uint64_t CheckFits(const Workbook& book) {
    std::uint64_t largest = 0;
    for (int s = 1; s <= book.sheetCount(); ++s) {
        const Worksheet& sheet = book.sheetAt(s);
        std::uint64_t bytes = 0;
        sheet.forEachRow([&](int row, const PackedRow& cells) {
            if (row > kXlsxMaxRows)
                throw XlsError("The sheet " + Quoted(sheet.name()) + " has data in row " +
                               std::to_string(row) + ", but an .xlsx sheet holds only " +
                               std::to_string(kXlsxMaxRows) + " rows.");
            bytes += 32;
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
                bytes += 48 + text.size() * 2;
            });
        });
        largest = std::max(largest, bytes);
    }
    return largest;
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

// Writes the workbook to `file` with libxlsxwriter, its own temporary files
// in `tmpdir`. Returns the sum of the cells of each sheet; throws a message
// without the file name.
std::vector<CellSum> WriteWithLibrary(const Workbook& book, const std::vector<std::string>& names,
                                      const std::string& file, const std::string& tmpdir,
                                      bool zip64) {
    LibraryBook lib(file, tmpdir, zip64);
    if (lib.get() == nullptr)
        throw XlsError("libxlsxwriter could not start the workbook");
    auto fail = [](lxw_error error) { throw XlsError(lxw_strerror(error)); };

    std::vector<CellSum> sums(names.size());
    std::string stored;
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

        CellSum& sum = sums[static_cast<std::size_t>(s - 1)];
        sheet.forEachRow([&](int row, const PackedRow& cells) {
            cells.forEach([&](int col, std::string_view text) {
                stored.clear();
                StoredText(text, &stored);
                if (const lxw_error e = worksheet_write_string(ws, static_cast<lxw_row_t>(row - 1),
                                                               static_cast<lxw_col_t>(col - 1),
                                                               stored.c_str(), nullptr);
                    e != LXW_NO_ERROR)
                    fail(e);
                sum.add(row, col, stored);
            });
        });
    }
    if (const lxw_error e = lib.close(); e != LXW_NO_ERROR)
        fail(e);
    return sums;
}

// ------------------------------------------------ reading the file back

// Row and column (from 1) of a cell reference such as "AB12"; 0, 0 when it is none.
std::pair<int, int> CellRef(const char* ref) {
    int col = 0;
    int row = 0;
    const char* p = ref;
    while (*p >= 'A' && *p <= 'Z' && col <= kXlsxMaxCols)
        col = col * 26 + (*p++ - 'A' + 1);
    while (*p >= '0' && *p <= '9' && row <= kXlsxMaxRows)
        row = row * 10 + (*p++ - '0');
    if (*p != '\0' || col == 0 || row == 0)
        return {0, 0};
    return {row, col};
}

// Parses one XML part; for a worksheet, sums its cells as the writer does.
class PartCheck {
public:
    explicit PartCheck(bool worksheet) : worksheet_(worksheet), parser_(XML_ParserCreate("UTF-8")) {
        if (parser_ == nullptr)
            throw XlsError("out of memory");
        XML_SetUserData(parser_, this);
        if (worksheet_) {
            XML_SetElementHandler(parser_, &PartCheck::Start, &PartCheck::End);
            XML_SetCharacterDataHandler(parser_, &PartCheck::Text);
        }
    }
    PartCheck(const PartCheck&) = delete;
    PartCheck& operator=(const PartCheck&) = delete;
    ~PartCheck() { XML_ParserFree(parser_); }

    bool feed(const char* data, int size, bool last) {
        return XML_Parse(parser_, data, size, last ? XML_TRUE : XML_FALSE) == XML_STATUS_OK;
    }
    const CellSum& sum() const { return sum_; }

private:
    static void XMLCALL Start(void* self, const XML_Char* name, const XML_Char** attributes) {
        auto& p = *static_cast<PartCheck*>(self);
        const std::string_view element(name);
        if (element == "c") {
            p.cell_ = {0, 0};
            for (const XML_Char** a = attributes; a[0] != nullptr; a += 2)
                if (std::string_view(a[0]) == "r")
                    p.cell_ = CellRef(a[1]);
            p.inCell_ = true;
            p.text_.clear();
        } else if (element == "t" && p.inCell_) {
            p.inText_ = true;
        }
    }
    static void XMLCALL End(void* self, const XML_Char* name) {
        auto& p = *static_cast<PartCheck*>(self);
        const std::string_view element(name);
        if (element == "t") {
            p.inText_ = false;
        } else if (element == "c") {
            p.sum_.add(p.cell_.first, p.cell_.second, p.text_);
            p.inCell_ = false;
        }
    }
    static void XMLCALL Text(void* self, const XML_Char* text, int length) {
        auto& p = *static_cast<PartCheck*>(self);
        if (p.inText_)
            p.text_.append(text, static_cast<std::size_t>(length));
    }

    bool worksheet_;
    XML_Parser parser_;
    CellSum sum_;
    std::pair<int, int> cell_{0, 0};
    std::string text_;
    bool inCell_ = false;
    bool inText_ = false;
};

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
            throw XlsError("the written file is no whole zip archive (" + text + ")");
        }
    }
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;
    ~ZipArchive() { zip_discard(zip_); }
    zip_t* get() const { return zip_; }

private:
    zip_t* zip_ = nullptr;
};

// Reads the written file back: every part must be whole and well-formed XML,
// and each sheet must hold exactly the cells that were written.
void CheckWritten(const std::string& file, const std::vector<CellSum>& written) {
    const ZipArchive zip(file);
    std::vector<bool> seen(written.size(), false);
    std::vector<char> buffer(std::size_t{1} << 16);
    const zip_int64_t entries = zip_get_num_entries(zip.get(), 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        const char* entryName = zip_get_name(zip.get(), static_cast<zip_uint64_t>(i), 0);
        if (entryName == nullptr)
            throw XlsError("the written file has a part without a name");
        const std::string_view name(entryName);
        const bool xml = name.ends_with(".xml") || name.ends_with(".rels");
        if (!xml)
            continue;
        constexpr std::string_view kSheet = "xl/worksheets/sheet";
        std::size_t sheet = 0;
        if (name.starts_with(kSheet) && name.ends_with(".xml")) {
            const std::string_view digits =
                name.substr(kSheet.size(), name.size() - kSheet.size() - 4);
            for (char c : digits)
                sheet = c >= '0' && c <= '9' ? sheet * 10 + static_cast<std::size_t>(c - '0') : 0;
            if (sheet == 0 || sheet > written.size())
                throw XlsError("the written file has an unexpected sheet part");
        }
        PartCheck check(sheet != 0);
        zip_file_t* part = zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(i), 0);
        if (part == nullptr)
            throw XlsError("a part of the written file cannot be read");
        bool ok = true;
        for (;;) {
            const zip_int64_t n = zip_fread(part, buffer.data(), buffer.size());
            if (n < 0) {
                ok = false;
                break;
            }
            if (!check.feed(buffer.data(), static_cast<int>(n), n == 0)) {
                ok = false;
                break;
            }
            if (n == 0)
                break;
        }
        zip_fclose(part);
        if (!ok)
            throw XlsError("the part " + std::string(name) + " of the written file is damaged");
        if (sheet != 0) {
            if (!(check.sum() == written[sheet - 1]))
                throw XlsError("sheet " + std::to_string(sheet) + " of the written file holds " +
                               std::to_string(check.sum().count()) + " of its " +
                               std::to_string(written[sheet - 1].count()) + " cells");
            seen[sheet - 1] = true;
        }
    }
    if (std::find(seen.begin(), seen.end(), false) != seen.end())
        throw XlsError("the written file lacks a sheet");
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
    const std::uint64_t largestPart = CheckFits(book);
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
        // libxlsxwriter's own temporary files (the sheets' XML, several times
        // the size of the file) go to the target's folder: it must hold the
        // file anyway, and a temporary folder may live in memory. They are
        // removed as soon as they are made, so a killed save leaves none.
        const auto sums =
            WriteWithLibrary(book, names, temp.path(), where.folder, largestPart > (3ULL << 30));
        CheckWritten(temp.path(), sums);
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
