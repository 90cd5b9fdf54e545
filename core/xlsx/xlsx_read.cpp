// The .xlsx reader: the zip archive's parts are inflated piece by piece and
// parsed as they come (xlsx_zip_parts.h, xlsx_xml_part.h), in the order the
// cells need them: the workbook (its sheets and date system), the list of its
// parts, the styles (the number format of every cell style), the shared
// strings, and then each sheet, whose cells go straight into the model. The
// texts of numbers, dates and times come from core/cell_format, as for .xls.
#include "core/cell_format.h"
#include "core/xlsx/xlsx_file.h"
#include "core/xlsx/xlsx_xml_part.h"
#include "core/xlsx/xlsx_zip_parts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <deque>
#include <exception>
#include <future>
#include <map>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace tessaly {

namespace {

using xlsx::Attribute;
using xlsx::Quoted;
using xlsx::XmlPartReader;
using xlsx::ZipParts;

bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string_view Trimmed(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

template <class T> std::optional<T> ParseNumber(std::string_view text) {
    text = Trimmed(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The "_xHHHH_" form in which workbook texts carry characters that XML cannot
// (control characters such as a carriage return), and "_x005F_" an underscore
// that would otherwise start such a form. Pairs of surrogates join.
std::string Unescaped(std::string text) {
    if (text.find("_x") == std::string::npos)
        return text;
    const auto unitAt = [&](std::size_t i) -> std::optional<char16_t> {
        if (i + 7 > text.size() || text[i] != '_' || text[i + 1] != 'x' || text[i + 6] != '_')
            return std::nullopt;
        unsigned unit = 0;
        const auto [end, error] =
            std::from_chars(text.data() + i + 2, text.data() + i + 6, unit, 16);
        if (error != std::errc() || end != text.data() + i + 6)
            return std::nullopt;
        return static_cast<char16_t>(unit);
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto unit = unitAt(i);
        if (!unit) {
            out += text[i++];
            continue;
        }
        i += 7;
        char32_t cp = *unit;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            const auto low = unitAt(i);
            if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                i += 7;
            } else {
                cp = 0xFFFD;
            }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

// Days from 1970-01-01 of a civil date (proleptic Gregorian calendar).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The serial number of an ISO 8601 date and time ("2024-05-01",
// "2024-05-01T13:45:00.5", "13:45:00") in the date system, and whether it has
// a day and a time of day. A zone at the end is not counted: the workbook
// programs show the time as written.
struct IsoValue {
    double serial = 0;
    bool day = false;
    bool time = false;
};

std::optional<IsoValue> ParseIso(std::string_view s, DateSystem system) {
    s = Trimmed(s);
    IsoValue v;
    const auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
        if (at + n > s.size())
            return std::nullopt;
        int x = 0;
        for (std::size_t k = at; k < at + n; ++k) {
            if (s[k] < '0' || s[k] > '9')
                return std::nullopt;
            x = x * 10 + (s[k] - '0');
        }
        return x;
    };
    std::size_t at = 0;
    if (s.size() >= 10 && s[4] == '-' && s[7] == '-') {
        const auto y = digits(0, 4);
        const auto m = digits(5, 2);
        const auto d = digits(8, 2);
        if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1 || *d > 31)
            return std::nullopt;
        const std::int64_t days = DaysFromCivil(*y, *m, *d);
        if (system == DateSystem::From1904) {
            v.serial = static_cast<double>(days - DaysFromCivil(1904, 1, 1));
        } else {
            // Excel counts a 1900-02-29 that never was: from 1900-03-01 on,
            // serials are one higher than the days since 1899-12-31.
            const std::int64_t serial = days - DaysFromCivil(1899, 12, 31);
            v.serial = static_cast<double>(serial >= 60 ? serial + 1 : serial);
        }
        v.day = true;
        at = 10;
        if (at == s.size())
            return v;
        if (s[at] != 'T' && s[at] != ' ')
            return std::nullopt;
        ++at;
    }
    const auto h = digits(at, 2);
    const auto mi = digits(at + 3, 2);
    if (!h || !mi || s[at + 2] != ':' || *h > 24 || *mi > 59)
        return std::nullopt;
    double seconds = *h * 3600.0 + *mi * 60.0;
    at += 5;
    if (at < s.size() && s[at] == ':') {
        std::size_t end = at + 1;
        while (end < s.size() && ((s[end] >= '0' && s[end] <= '9') || s[end] == '.'))
            ++end;
        const auto sec = ParseNumber<double>(s.substr(at + 1, end - at - 1));
        if (!sec || *sec >= 61)
            return std::nullopt;
        seconds += *sec;
        at = end;
    }
    const std::string_view zone = s.substr(at);
    if (!zone.empty() && zone != "Z" && !(zone.size() == 6 && (zone[0] == '+' || zone[0] == '-')))
        return std::nullopt;
    v.serial += seconds / 86400.0;
    v.time = true;
    return v;
}

// Column letters of a column from 1: 1 is "A", 257 is "IW".
std::string ColumnLetters(int col) {
    std::string letters;
    while (col > 0) {
        letters.insert(letters.begin(), static_cast<char>('A' + (col - 1) % 26));
        col = (col - 1) / 26;
    }
    return letters;
}

// Past every bound of a sheet and of the model, and small enough that no
// reference overflows on the way.
constexpr int kPastBounds = 1 << 24;

// A cell reference "B12" into row and column from 1; either may be missing
// ("B", "12") and comes back 0 then. Numbers too large come back capped past
// the sheet's bounds. False when it is no reference.
bool ParseReference(std::string_view ref, int& row, int& col) {
    row = 0;
    col = 0;
    std::size_t i = 0;
    for (; i < ref.size(); ++i) {
        char c = ref[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c < 'A' || c > 'Z')
            break;
        col = std::min(col * 26 + (c - 'A' + 1), kPastBounds);
    }
    for (; i < ref.size(); ++i) {
        if (ref[i] < '0' || ref[i] > '9')
            return false;
        row = std::min(row * 10 + (ref[i] - '0'), kPastBounds);
    }
    return !ref.empty();
}

// What a workbook's parts and its main part tell.
struct Relationship {
    std::string type;
    std::string target; // the part's name inside the archive
};

// The folder of a part's name, with its slash: "xl/" of "xl/workbook.xml".
std::string FolderOf(const std::string& part) {
    const std::size_t slash = part.rfind('/');
    return slash == std::string::npos ? "" : part.substr(0, slash + 1);
}

// The part a relationship's target names, from the folder of the part that
// holds the relationship: "worksheets/sheet1.xml" from "xl/", "/xl/styles.xml",
// "../xl/sharedStrings.xml".
std::string ResolvedTarget(const std::string& folder, std::string_view target) {
    std::string path;
    if (!target.empty() && target.front() == '/')
        target.remove_prefix(1);
    else
        path = folder;
    path.append(target);
    std::vector<std::string> segments;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            slash = path.size();
        const std::string segment = path.substr(at, slash - at);
        if (segment == "..") {
            if (!segments.empty())
                segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        at = slash + 1;
    }
    std::string resolved;
    for (const std::string& s : segments)
        resolved += (resolved.empty() ? "" : "/") + s;
    return resolved;
}

class RelationshipsReader : public XmlPartReader {
public:
    explicit RelationshipsReader(std::string folder) : folder_(std::move(folder)) {}
    std::map<std::string, Relationship> byId;

protected:
    void start(std::string_view name, const char** attributes) override {
        if (name != "Relationship")
            return;
        const char* id = Attribute(attributes, "Id");
        const char* type = Attribute(attributes, "Type");
        const char* target = Attribute(attributes, "Target");
        const char* mode = Attribute(attributes, "TargetMode");
        if (id == nullptr || target == nullptr ||
            (mode != nullptr && std::string_view(mode) == "External"))
            return;
        byId[id] = {type != nullptr ? type : "", ResolvedTarget(folder_, target)};
    }
    void end(std::string_view /*name*/) override {}

private:
    std::string folder_;
};

struct SheetEntry {
    std::string name;
    std::string id;
};

class WorkbookReader : public XmlPartReader {
public:
    std::vector<SheetEntry> sheets;
    DateSystem dates = DateSystem::From1900;

protected:
    void start(std::string_view name, const char** attributes) override {
        if (name == "workbookPr") {
            const char* v = Attribute(attributes, "date1904");
            if (v != nullptr)
                dates = std::string_view(v) == "1" || std::string_view(v) == "true"
                            ? DateSystem::From1904
                            : DateSystem::From1900;
        } else if (name == "sheet") {
            const char* sheetName = Attribute(attributes, "name");
            const char* id = Attribute(attributes, "id"); // r:id
            sheets.push_back({sheetName != nullptr ? sheetName : "", id != nullptr ? id : ""});
        }
    }
    void end(std::string_view /*name*/) override {}
};

// The number format of every cell style (cellXfs), by the style's index.
class StylesReader : public XmlPartReader {
public:
    std::vector<NumberShape> shapes() const {
        std::vector<NumberShape> out;
        out.reserve(xfFormats_.size());
        for (const int format : xfFormats_) {
            const auto own = formats_.find(format);
            out.push_back(own != formats_.end() ? own->second : ShapeOfBuiltInFormat(format));
        }
        return out;
    }

protected:
    void start(std::string_view name, const char** attributes) override {
        if (name == "numFmt") {
            const char* id = Attribute(attributes, "numFmtId");
            const char* code = Attribute(attributes, "formatCode");
            const auto index = id != nullptr ? ParseNumber<int>(id) : std::nullopt;
            if (index && code != nullptr)
                formats_[*index] = ShapeOfFormatCode(code);
        } else if (name == "cellXfs") {
            inCellXfs_ = true;
        } else if (name == "xf" && inCellXfs_) {
            const char* id = Attribute(attributes, "numFmtId");
            xfFormats_.push_back(id != nullptr ? ParseNumber<int>(id).value_or(0) : 0);
        }
    }
    void end(std::string_view name) override {
        if (name == "cellXfs")
            inCellXfs_ = false;
    }

private:
    std::map<int, NumberShape> formats_; // the workbook's own, by number
    std::vector<int> xfFormats_;
    bool inCellXfs_ = false;
};

// The shared strings, one after the other in one buffer: a million short
// texts cost their characters and an offset each.
class SharedStrings : public XmlPartReader {
public:
    SharedStrings() = default;
    SharedStrings(SharedStrings&& other) noexcept
        : pool_(std::move(other.pool_)), ends_(std::move(other.ends_)) {}
    SharedStrings& operator=(SharedStrings&& other) noexcept {
        pool_ = std::move(other.pool_);
        ends_ = std::move(other.ends_);
        phonetic_ = 0;
        inTable_ = false;
        return *this;
    }

    std::size_t size() const { return ends_.size(); }
    // Whether the table's element is open at the moment.
    bool inTable() const { return inTable_; }
    // The texts of `other` after these.
    void append(SharedStrings&& other) {
        const std::size_t base = pool_.size();
        pool_ += other.pool_;
        ends_.reserve(ends_.size() + other.ends_.size());
        for (const std::size_t end : other.ends_)
            ends_.push_back(base + end);
    }
    std::string_view at(std::size_t i) const {
        const std::size_t from = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(pool_).substr(from, ends_[i] - from);
    }

protected:
    // The text of <si> is that of its <t> and, for rich text, of the <t> of
    // each run <r>; the <t> of a phonetic reading <rPh> shows in no cell.
    void start(std::string_view name, const char** /*attributes*/) override {
        if (name == "sst") {
            inTable_ = true;
        } else if (name == "si") {
            text_.clear();
        } else if (name == "rPh") {
            ++phonetic_;
        } else if (name == "t" && phonetic_ == 0) {
            collecting_ = true;
        }
    }
    void end(std::string_view name) override {
        if (name == "sst") {
            inTable_ = false;
        } else if (name == "t") {
            collecting_ = false;
        } else if (name == "rPh") {
            --phonetic_;
        } else if (name == "si") {
            // Most texts hold no "_xHHHH_"; they go as they are, and the
            // collecting buffer keeps its room for the next.
            if (text_.find("_x") == std::string::npos)
                pool_ += text_;
            else
                pool_ += Unescaped(std::string(text_));
            text_.clear();
            ends_.push_back(pool_.size());
        }
    }

private:
    std::string pool_;
    std::vector<std::size_t> ends_;
    int phonetic_ = 0;
    bool inTable_ = false;
};

struct BookStyle {
    std::vector<NumberShape> shapes; // by cell style
    DateSystem dates = DateSystem::From1900;
    const SharedStrings* strings = nullptr;
};

// A piece holds what only the whole part can tell (a row numbered by the one
// before it, column widths): its reader gives up, and the part is read whole.
class NeedsWholePart : public std::exception {};

class SheetReader : public XmlPartReader {
public:
    SheetReader(Worksheet& sheet, const BookStyle& book, std::string where, std::string refuseWhere)
        : sheet_(&sheet), book_(book), damagedWhere_(std::move(where)),
          refuseWhere_(std::move(refuseWhere)) {}
    // Reads a piece of the sheet's data, on a thread of its own, into a
    // sheet of the piece's own; any fault of the piece throws, and the part
    // is then read whole for the exact reason.
    struct Piece {};
    SheetReader(Worksheet& piece, const BookStyle& book, Piece)
        : sheet_(&piece), piece_(true), book_(book) {}

    // Whether the sheet's data element is open at the moment.
    bool inSheetData() const { return inSheetData_; }
    // The sheet row of row 1 of a piece's sheet; 0 while it holds no cell.
    int pieceBase() const { return base_; }

protected:
    void start(std::string_view name, const char** attributes) override {
        if (inCell_) {
            if (name == "v") {
                text_.clear();
                collecting_ = true;
            } else if (name == "is") {
                text_.clear();
                inInline_ = true;
            } else if (name == "rPh") {
                ++phonetic_;
            } else if (name == "t" && inInline_ && phonetic_ == 0) {
                collecting_ = true;
            }
            return;
        }
        if (name == "c") {
            startCell(attributes);
        } else if (name == "row") {
            const char* r = Attribute(attributes, "r");
            if (r == nullptr && piece_)
                throw NeedsWholePart();
            if (r != nullptr) {
                const auto n = ParseNumber<int>(r);
                if (!n || *n < 1)
                    damaged("a row has a wrong number");
                row_ = *n;
            } else {
                ++row_;
            }
            if (row_ > kXlsxMaxRows)
                damaged("a row lies past row 1,048,576");
            nextCol_ = 1;
        } else if (name == "col") {
            if (piece_)
                throw NeedsWholePart();
            column(attributes);
        } else if (name == "sheetData") {
            inSheetData_ = true;
        }
    }

    void end(std::string_view name) override {
        if (name == "sheetData")
            inSheetData_ = false;
        if (!inCell_)
            return;
        if (name == "v") {
            value_ = std::move(text_);
            text_.clear();
            hasValue_ = true;
            collecting_ = false;
        } else if (name == "t") {
            collecting_ = false;
        } else if (name == "rPh") {
            --phonetic_;
        } else if (name == "is") {
            value_ = std::move(text_);
            text_.clear();
            hasValue_ = true;
            inInline_ = false;
        } else if (name == "c") {
            endCell();
        }
    }

private:
    [[noreturn]] void damaged(const std::string& what) const {
        throw XlsError(damagedWhere_ + what + ".");
    }

    void column(const char** attributes) {
        const char* min = Attribute(attributes, "min");
        const char* max = Attribute(attributes, "max");
        const char* width = Attribute(attributes, "width");
        if (min == nullptr || width == nullptr)
            return;
        const auto first = ParseNumber<int>(min);
        const auto last = max != nullptr ? ParseNumber<int>(max) : first;
        const auto chars = ParseNumber<double>(width);
        if (!first || !last || !chars)
            damaged("a column has a wrong width");
        // The width in characters of the digit zero, padding included, as
        // the .xls files count it in 1/256 of that character.
        const long units = std::lround(std::clamp(*chars, 0.0, 255.0) * 256);
        for (int c = std::max(*first, 1); c <= std::min(*last, kMaxCol) && units > 0; ++c)
            sheet_->setColumnWidth(c, static_cast<int>(std::min(units, 0xFFFFL)));
    }

    void startCell(const char** attributes) {
        inCell_ = true;
        hasValue_ = false;
        value_.clear();
        type_ = Type::Number;
        style_ = 0;
        int row = 0;
        int col = 0;
        for (const char** a = attributes; a[0] != nullptr; a += 2) {
            const std::string_view key = xlsx::LocalName(a[0]);
            const std::string_view v = a[1];
            if (key == "r") {
                if (!ParseReference(v, row, col))
                    damaged("a cell has a wrong reference \"" + std::string(v.substr(0, 20)) +
                            "\"");
            } else if (key == "s") {
                style_ = ParseNumber<std::size_t>(v).value_or(0);
            } else if (key == "t") {
                type_ = TypeOf(v);
            }
        }
        row_ = std::max(row_, 1);
        cellRow_ = row > 0 ? row : row_;
        cellCol_ = col > 0 ? col : nextCol_;
        if (cellRow_ > kXlsxMaxRows)
            damaged("a cell lies past row 1,048,576");
        if (cellCol_ > kXlsxMaxCols)
            damaged("a cell lies past column XFD, the last of a sheet");
        nextCol_ = cellCol_ + 1;
    }

    enum class Type { Number, Shared, Text, Inline, Boolean, Error, Date };

    Type TypeOf(std::string_view t) const {
        if (t == "n")
            return Type::Number;
        if (t == "s")
            return Type::Shared;
        if (t == "str")
            return Type::Text;
        if (t == "inlineStr")
            return Type::Inline;
        if (t == "b")
            return Type::Boolean;
        if (t == "e")
            return Type::Error;
        if (t == "d")
            return Type::Date;
        damaged("a cell has the unknown type \"" + std::string(t.substr(0, 20)) + "\"");
    }

    void endCell() {
        inCell_ = false;
        collecting_ = false;
        inInline_ = false;
        phonetic_ = 0;
        // A formula without a stored result, as libraries that compute
        // nothing write it, opens empty, as in an .xls file.
        if (!hasValue_)
            return;
        const std::string text = cellText();
        if (text.empty())
            return;
        if (cellCol_ > kMaxCol)
            throw XlsError(refuseWhere_ + "has a cell in column " + ColumnLetters(cellCol_) + " (" +
                           std::to_string(cellCol_) + "), past the " + std::to_string(kMaxCol) +
                           " columns a sheet of this program holds.");
        if (piece_) {
            // A piece's sheet starts at the piece's first row, so that it
            // holds no empty rows before it.
            if (base_ == 0)
                base_ = cellRow_;
            if (cellRow_ < base_)
                throw NeedsWholePart();
            sheet_->setText(cellRow_ - base_ + 1, cellCol_, text);
            return;
        }
        sheet_->setText(cellRow_, cellCol_, text);
    }

    NumberShape shape() const {
        return style_ < book_.shapes.size() ? book_.shapes[style_] : NumberShape::Plain;
    }

    std::string cellText() {
        switch (type_) {
        case Type::Shared: {
            const auto index = ParseNumber<std::size_t>(value_);
            if (!index)
                damaged("a cell refers to a shared text by a wrong number");
            if (book_.strings == nullptr || *index >= book_.strings->size())
                damaged("a cell refers to shared text " + std::to_string(*index) +
                        ", which is not there");
            return std::string(book_.strings->at(*index));
        }
        case Type::Text:
        case Type::Inline:
            return Unescaped(std::move(value_));
        case Type::Boolean: {
            const std::string_view v = Trimmed(value_);
            if (v == "1" || v == "true")
                return BooleanCellText(true);
            if (v == "0" || v == "false")
                return BooleanCellText(false);
            damaged("a cell holds the logical value \"" + std::string(v.substr(0, 20)) + "\"");
        }
        case Type::Error:
            return std::string(Trimmed(value_));
        case Type::Date: {
            if (Trimmed(value_).empty())
                return "";
            const auto iso = ParseIso(value_, book_.dates);
            if (!iso)
                damaged("a cell holds the date \"" + value_.substr(0, 30) + "\"");
            // Its type makes it a date even under a plain number format.
            NumberShape s = shape();
            if (s == NumberShape::Plain)
                s = !iso->day                                             ? NumberShape::Time
                    : iso->time && iso->serial != std::floor(iso->serial) ? NumberShape::DateTime
                                                                          : NumberShape::Date;
            return NumberCellText(iso->serial, s, book_.dates);
        }
        case Type::Number:
            break;
        }
        if (Trimmed(value_).empty())
            return "";
        const auto number = ParseNumber<double>(value_);
        if (!number)
            damaged("a cell holds the number \"" + value_.substr(0, 30) + "\"");
        return NumberCellText(*number, shape(), book_.dates);
    }

    Worksheet* sheet_ = nullptr;
    bool piece_ = false;
    const BookStyle& book_;
    std::string damagedWhere_; // "\"file\" is damaged: sheet \"name\": "
    std::string refuseWhere_;  // "Could not open \"file\": sheet \"name\" "
    int row_ = 0;              // of the current <row>
    int nextCol_ = 1;          // of a cell without a reference
    bool inCell_ = false;
    bool inInline_ = false;
    int phonetic_ = 0;
    bool hasValue_ = false;
    std::string value_;
    Type type_ = Type::Number;
    std::size_t style_ = 0;
    int cellRow_ = 0;
    int cellCol_ = 0;
    bool inSheetData_ = false;
    int base_ = 0;
};

// What follows '<' at `at`: the local name of the tag, and whether it ends
// an element. Empty when the tag is cut off by the end of `text`.
struct Tag {
    std::string_view local;
    bool closing = false;
};
Tag TagAt(std::string_view text, std::size_t at) {
    Tag tag;
    std::size_t i = at + 1;
    if (i < text.size() && text[i] == '/') {
        tag.closing = true;
        ++i;
    }
    const std::size_t from = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '>' && text[i] != '/' &&
           text[i] != '\t' && text[i] != '\n' && text[i] != '\r')
        ++i;
    if (i == text.size())
        return {};
    tag.local = text.substr(from, i - from);
    if (const std::size_t colon = tag.local.rfind(':'); colon != std::string_view::npos)
        tag.local.remove_prefix(colon + 1);
    return tag;
}

// Whether the start of a part, up to its first row, is UTF-8: no byte order
// mark of UTF-16, and an XML declaration that names no other encoding.
bool DeclaresUtf8(std::string_view head) {
    if (head.starts_with("\xEF\xBB\xBF"))
        head.remove_prefix(3);
    if (!head.starts_with("<?xml"))
        return !head.starts_with("\xFE\xFF") && !head.starts_with("\xFF\xFE");
    head = head.substr(0, head.find("?>"));
    const std::size_t key = head.find("encoding");
    if (key == std::string_view::npos)
        return true;
    std::string_view rest = head.substr(key + 8);
    const std::size_t quote = rest.find_first_of("\"'");
    if (quote == std::string_view::npos)
        return false;
    const char mark = rest[quote];
    rest.remove_prefix(quote + 1);
    const std::string_view name = rest.substr(0, rest.find(mark));
    std::string lower;
    for (const char c : name)
        lower += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return lower == "utf-8" || lower == "utf8";
}

// Reads a part whose bulk is a long run of like elements (a sheet's rows,
// the shared texts) on several threads: the run is cut into pieces of whole
// elements, each parsed by a parser of its own, and the pieces' results go
// in in order, as one parser would put them. The part before and after the
// run goes through one parser as usual, which checks the whole part's frame.
//
// `Items` tells the element (kItem), the element that holds the run
// (kHolder), the frame's reader (frame, atItems: whether the frame stands
// right inside the holder), how a piece is read on its thread (read) and how
// its result goes in (take).
//
// Cutting at start tags is sound only where every '<' opens a tag; a part
// with comments, character data sections or processing instructions (past
// the XML declaration), another encoding than UTF-8, anything a piece cannot
// tell on its own, or any fault at all is read again whole by one parser,
// which gives the same result and the exact reason of a fault.
template <class Items> class ParallelPartRead {
public:
    ParallelPartRead(ZipParts& zip, const std::string& part, Items& items, unsigned threads)
        : zip_(zip), part_(part), items_(items), threads_(threads), frame_(items.frame) {}

    // Whether the part was read; false: it must be read whole.
    bool run() {
        try {
            frame_.begin(zip_.path(), part_);
            zip_.read(part_, [&](const char* data, std::size_t size) { take(data, size); });
            if (state_ == State::Rows)
                return false; // the rows never end
            if (state_ == State::Head)
                frame_.feed(pending_.data(), pending_.size(), false);
            frame_.feed(nullptr, 0, true);
            while (!running_.empty())
                collect();
            return true;
        } catch (...) {
            return false;
        }
    }

private:
    enum class State { Head, Rows, Tail };
    static constexpr std::size_t kPieceBytes = std::size_t{1} << 18;
    // A single row past this (thousands of long texts) is read whole.
    static constexpr std::size_t kMaxPendingBytes = std::size_t{64} << 20;

    void take(const char* data, std::size_t size) {
        if (size == 0)
            return;
        if (state_ == State::Tail) {
            checkMarkup(std::string_view(data, size), lastByte_);
            lastByte_ = data[size - 1];
            frame_.feed(data, size, false);
            return;
        }
        const std::size_t from = pending_.size();
        pending_.append(data, size);
        if (seen_ == 0 && size > 0)
            bom_ = std::string_view(pending_).starts_with("\xEF\xBB\xBF");
        checkMarkup(std::string_view(pending_).substr(from), from > 0 ? pending_[from - 1] : '\0');
        if (state_ == State::Head)
            findRows();
        if (state_ == State::Rows)
            cutRows(from);
        if (pending_.size() > kMaxPendingBytes)
            throw NeedsWholePart();
        lastByte_ = data[size - 1];
    }

    // Gives up on a comment, a character data section or a processing
    // instruction: only the XML declaration at the very start may be one.
    void checkMarkup(std::string_view piece, char before) {
        for (const char mark : {'!', '?'}) {
            for (std::size_t at = piece.find(mark); at != std::string_view::npos;
                 at = piece.find(mark, at + 1)) {
                const char previous = at > 0 ? piece[at - 1] : before;
                if (previous != '<')
                    continue;
                const std::uint64_t where = seen_ + at;
                const bool declaration = mark == '?' && (where == 1 || (where == 4 && bom_));
                if (!declaration)
                    throw NeedsWholePart();
            }
        }
        seen_ += piece.size();
    }

    // Looks for the first row from `from` on (a tag cut off at the end of
    // what has come is looked at again with the next piece).
    void findRows() {
        std::size_t at = pending_.find('<', scanned_);
        for (; at != std::string::npos; at = pending_.find('<', at + 1)) {
            const Tag tag = TagAt(pending_, at);
            if (tag.local.empty()) {
                scanned_ = at;
                return; // cut off
            }
            if (tag.local == Items::kHolder && tag.closing) {
                // No run: the whole part is the frame's.
                frame_.feed(pending_.data(), pending_.size(), false);
                pending_.clear();
                state_ = State::Tail;
                return;
            }
            if (tag.local == Items::kItem && !tag.closing) {
                // The pieces are parsed as UTF-8, and the run must stand
                // right inside its holder.
                if (!DeclaresUtf8(std::string_view(pending_).substr(0, at)))
                    throw NeedsWholePart();
                frame_.feed(pending_.data(), at, false);
                if (!items_.atItems())
                    throw NeedsWholePart();
                pending_.erase(0, at);
                state_ = State::Rows;
                scanned_ = 0;
                return;
            }
        }
        scanned_ = pending_.size();
    }

    // Hands on every whole piece of rows; the rows end at the end tag of
    // the sheet's data.
    void cutRows(std::size_t from) {
        // The end of the sheet data, looked for in what is new (and the few
        // bytes before it, where it may have been cut).
        const std::size_t look = from > 32 ? from - 32 : 0;
        for (std::size_t at = pending_.find(Items::kHolder, look); at != std::string::npos;
             at = pending_.find(Items::kHolder, at + 1)) {
            const std::size_t open = pending_.rfind('<', at);
            if (open == std::string::npos)
                continue;
            const Tag tag = TagAt(pending_, open);
            if (!tag.closing || tag.local != Items::kHolder ||
                tag.local.data() != pending_.data() + at)
                continue;
            submit(std::string(pending_, 0, open));
            // Every row goes into the sheet before whatever follows them.
            while (!running_.empty())
                collect();
            frame_.feed(pending_.data() + open, pending_.size() - open, false);
            pending_.clear();
            state_ = State::Tail;
            return;
        }
        if (pending_.size() < kPieceBytes)
            return;
        // Cut before the last row that has begun. What was looked at before
        // is not looked at again: a row of many megabytes stays one piece.
        for (std::size_t at = pending_.rfind('<');
             at != std::string::npos && at >= std::max<std::size_t>(noRowBefore_, 1);
             at = at > 0 ? pending_.rfind('<', at - 1) : std::string::npos) {
            const Tag tag = TagAt(pending_, at);
            if (tag.local == Items::kItem && !tag.closing) {
                // The piece takes the bytes; a buffer of an earlier piece
                // takes what follows, which spares fresh pages each time.
                std::string rows = spareBuffer();
                rows.swap(pending_);
                pending_.append(rows, at);
                rows.resize(at);
                submit(std::move(rows));
                noRowBefore_ = 0;
                return;
            }
        }
        // A tag cut off at the end is looked at again with the next bytes.
        noRowBefore_ = pending_.size() > 256 ? pending_.size() - 256 : 0;
    }

    void submit(std::string rows) {
        if (running_.size() >= threads_)
            collect();
        const Items& items = items_;
        running_.push_back(
            std::async(std::launch::async, [&items, rows = std::move(rows)]() mutable {
                Piece piece{items.read(rows), std::move(rows)};
                return piece;
            }));
    }

    // The oldest piece's result in; a piece that failed throws.
    void collect() {
        Piece piece = running_.front().get();
        running_.pop_front();
        items_.take(std::move(piece.result));
        piece.rows.clear();
        spare_.push_back(std::move(piece.rows));
    }

    std::string spareBuffer() {
        std::string buffer;
        if (!spare_.empty()) {
            buffer = std::move(spare_.back());
            spare_.pop_back();
        }
        buffer.reserve(kPieceBytes + (std::size_t{64} << 10));
        return buffer;
    }

    ZipParts& zip_;
    const std::string& part_;
    Items& items_;
    unsigned threads_;
    XmlPartReader& frame_;
    State state_ = State::Head;
    std::string pending_;
    std::size_t scanned_ = 0;     // of pending_, looked at for the first row
    std::size_t noRowBefore_ = 0; // of pending_: no row begins between 1 and this
    std::uint64_t seen_ = 0;      // bytes of the part checked for markup
    char lastByte_ = '\0';
    bool bom_ = false;
    struct Piece {
        typename Items::Result result;
        std::string rows; // the bytes it was read from, for the next piece
    };
    std::vector<std::string> spare_;
    std::deque<std::future<Piece>> running_;
};

// A sheet's rows, read in pieces.
struct SheetRows {
    static constexpr std::string_view kItem = "row";
    static constexpr std::string_view kHolder = "sheetData";
    struct Result {
        Worksheet cells{""};
        int base = 0; // the sheet row of row 1 of `cells`; 0: no cell
    };

    SheetRows(Worksheet& s, const BookStyle& b) : sheet(s), book(b), frame(s, b, "", "") {}
    bool atItems() const { return frame.inSheetData() && frame.depth() == 2; }
    Result read(std::string_view rows) const {
        Result result;
        SheetReader reader(result.cells, book, SheetReader::Piece{});
        reader.parseContent(rows, 2);
        result.base = reader.pieceBase();
        return result;
    }
    void take(Result&& piece) {
        if (piece.base > 0)
            sheet.takeCells(std::move(piece.cells), piece.base - 1);
    }

    Worksheet& sheet;
    const BookStyle& book;
    SheetReader frame;
};

// The shared texts, read in pieces.
struct SharedTextItems {
    static constexpr std::string_view kItem = "si";
    static constexpr std::string_view kHolder = "sst";
    using Result = SharedStrings;

    explicit SharedTextItems(SharedStrings& s) : frame(s) {}
    bool atItems() const { return frame.inTable() && frame.depth() == 1; }
    static Result read(std::string_view items) {
        SharedStrings piece;
        piece.parseContent(items, 1);
        return piece;
    }
    void take(Result&& piece) { frame.append(std::move(piece)); }

    SharedStrings& frame;
};

unsigned ReadingThreads() {
    return std::min(std::thread::hardware_concurrency(), 8U);
}

// Reads a sheet part into `sheet`: on several threads where that is sound
// and there are several, else (or when that gives up) with one parser.
void ReadSheetPart(ZipParts& zip, const std::string& part, Worksheet& sheet, const BookStyle& book,
                   const std::string& damagedWhere, const std::string& refuseWhere) {
    if (const unsigned threads = ReadingThreads(); threads > 1) {
        const std::uint64_t before = zip.inflated();
        SheetRows rows(sheet, book);
        if (ParallelPartRead<SheetRows>(zip, part, rows, threads).run())
            return;
        zip.setInflated(before);
        sheet = Worksheet(sheet.name());
    }
    SheetReader reader(sheet, book, damagedWhere, refuseWhere);
    reader.parse(zip, part);
}

// Reads the shared texts part into `strings`, as ReadSheetPart does a sheet.
void ReadSharedTexts(ZipParts& zip, const std::string& part, SharedStrings& strings) {
    if (const unsigned threads = ReadingThreads(); threads > 1) {
        const std::uint64_t before = zip.inflated();
        SharedTextItems items(strings);
        if (ParallelPartRead<SharedTextItems>(zip, part, items, threads).run())
            return;
        zip.setInflated(before);
        strings = SharedStrings();
    }
    strings.parse(zip, part);
}

} // namespace

void ReadXlsx(const std::string& path, std::vector<Worksheet>& sheets) {
    ZipParts zip(path);
    const std::string damaged = Quoted(path) + " is damaged: ";

    // The main part, named by the package's own relationships; workbooks
    // without them keep it at its usual place.
    std::string main = "xl/workbook.xml";
    if (zip.has("_rels/.rels")) {
        RelationshipsReader root("");
        root.parse(zip, "_rels/.rels");
        for (const auto& [id, r] : root.byId)
            if (EndsWith(r.type, "/officeDocument"))
                main = r.target;
    }
    if (!zip.has(main))
        throw XlsError(Quoted(path) + " is not an .xlsx workbook: it has no part " + main + ".");
    WorkbookReader workbook;
    workbook.parse(zip, main);

    const std::string folder = FolderOf(main);
    const std::string relsPart = folder + "_rels/" + main.substr(folder.size()) + ".rels";
    if (!zip.has(relsPart))
        throw XlsError(damaged + "it has no list of its parts (" + relsPart + ").");
    RelationshipsReader rels(folder);
    rels.parse(zip, relsPart);
    // A part the list names by its type, or where workbooks usually keep it.
    const auto partOfType = [&](std::string_view type, const char* usual) -> std::string {
        for (const auto& [id, r] : rels.byId)
            if (EndsWith(r.type, type))
                return r.target;
        return zip.has(usual) ? usual : "";
    };

    BookStyle book;
    book.dates = workbook.dates;
    if (const std::string styles = partOfType("/styles", "xl/styles.xml"); !styles.empty()) {
        StylesReader reader;
        reader.parse(zip, styles);
        book.shapes = reader.shapes();
    }
    SharedStrings strings;
    if (const std::string shared = partOfType("/sharedStrings", "xl/sharedStrings.xml");
        !shared.empty()) {
        ReadSharedTexts(zip, shared, strings);
        book.strings = &strings;
    }

    std::vector<Worksheet> read;
    for (const SheetEntry& entry : workbook.sheets) {
        const auto found = rels.byId.find(entry.id);
        if (found == rels.byId.end())
            throw XlsError(damaged + "sheet " + Quoted(entry.name) + " has no part.");
        // Chart sheets and the sheets of old macro and dialog languages hold
        // no cells of their own, as in .xls files.
        if (!EndsWith(found->second.type, "/worksheet"))
            continue;
        if (!zip.has(found->second.target))
            throw XlsError(damaged + "the part " + found->second.target + " of sheet " +
                           Quoted(entry.name) + " is missing.");
        read.emplace_back(entry.name);
        ReadSheetPart(zip, found->second.target, read.back(), book,
                      damaged + "sheet " + Quoted(entry.name) + ": ",
                      "Could not open " + Quoted(path) + ": sheet " + Quoted(entry.name) + " ");
    }
    sheets = std::move(read);
}

} // namespace tessaly
