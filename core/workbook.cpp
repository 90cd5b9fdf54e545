#include "core/workbook.h"

#include "tools/regional.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace tessaly {

// ---------------------------------------------------------------- PackedRow

namespace {
constexpr std::uint32_t kHeaderMax = 2 + 5; // column and the longest varint

std::uint32_t EncodeHeader(char* out, int col, std::size_t length) {
    std::uint32_t n = 0;
    out[n++] = static_cast<char>(col & 0xFF);
    out[n++] = static_cast<char>((col >> 8) & 0xFF);
    auto len = static_cast<std::uint32_t>(length);
    while (len >= 0x80) {
        out[n++] = static_cast<char>((len & 0x7F) | 0x80);
        len >>= 7;
    }
    out[n++] = static_cast<char>(len);
    return n;
}
} // namespace

PackedRow::PackedRow(const PackedRow& other) : size_(other.size_), capacity_(other.size_) {
    if (size_ > 0) {
        data_ = std::make_unique_for_overwrite<char[]>(size_);
        std::memcpy(data_.get(), other.data_.get(), size_);
    }
}

PackedRow& PackedRow::operator=(const PackedRow& other) {
    if (this != &other) {
        PackedRow copy(other);
        *this = std::move(copy);
    }
    return *this;
}

PackedRow::Cell PackedRow::cellAt(std::uint32_t pos) const {
    const auto* p = reinterpret_cast<const unsigned char*>(data_.get());
    Cell cell{};
    cell.col = static_cast<std::uint16_t>(p[pos] | (p[pos + 1] << 8));
    pos += 2;
    std::uint32_t length = 0;
    int shift = 0;
    while ((p[pos] & 0x80) != 0) {
        length |= static_cast<std::uint32_t>(p[pos] & 0x7F) << shift;
        shift += 7;
        ++pos;
    }
    length |= static_cast<std::uint32_t>(p[pos]) << shift;
    cell.textPos = pos + 1;
    cell.length = length;
    return cell;
}

std::string_view PackedRow::text(int col) const {
    std::uint32_t pos = 0;
    while (pos < size_) {
        const Cell cell = cellAt(pos);
        if (cell.col == col)
            return {data_.get() + cell.textPos, cell.length};
        if (cell.col > col)
            break;
        pos = cell.textPos + cell.length;
    }
    return {};
}

void PackedRow::replace(std::uint32_t from, std::uint32_t to, std::string_view with) {
    const std::uint32_t tail = size_ - to;
    const auto newSize = static_cast<std::uint32_t>(size_ - (to - from) + with.size());
    if (newSize > capacity_) {
        // Rows grow a cell at a time; rounding up keeps the allocations few.
        const std::uint32_t capacity = (newSize + 15U) & ~15U;
        auto grown = std::make_unique_for_overwrite<char[]>(capacity);
        if (from > 0)
            std::memcpy(grown.get(), data_.get(), from);
        std::memcpy(grown.get() + from, with.data(), with.size());
        if (tail > 0)
            std::memcpy(grown.get() + from + with.size(), data_.get() + to, tail);
        data_ = std::move(grown);
        capacity_ = capacity;
    } else {
        if (tail > 0)
            std::memmove(data_.get() + from + with.size(), data_.get() + to, tail);
        if (!with.empty())
            std::memcpy(data_.get() + from, with.data(), with.size());
    }
    size_ = newSize;
    if (size_ == 0) {
        data_.reset();
        capacity_ = 0;
    }
}

bool PackedRow::set(int col, std::string_view text) {
    std::uint32_t pos = 0;
    std::uint32_t end = 0;
    bool found = false;
    while (pos < size_) {
        const Cell cell = cellAt(pos);
        if (cell.col >= col) {
            found = cell.col == col;
            end = found ? cell.textPos + cell.length : pos;
            break;
        }
        pos = cell.textPos + cell.length;
    }
    if (!found)
        end = pos;
    if (text.empty()) {
        if (!found)
            return false;
        replace(pos, end, {});
        return true;
    }
    if (found &&
        std::string_view(data_.get() + cellAt(pos).textPos, end - cellAt(pos).textPos) == text)
        return false;

    char header[kHeaderMax];
    const std::uint32_t headerSize = EncodeHeader(header, col, text.size());
    if (text.size() + headerSize <= 64) {
        char encoded[64 + kHeaderMax];
        std::memcpy(encoded, header, headerSize);
        std::memcpy(encoded + headerSize, text.data(), text.size());
        replace(pos, end, std::string_view(encoded, headerSize + text.size()));
    } else {
        std::string encoded(header, headerSize);
        encoded.append(text);
        replace(pos, end, encoded);
    }
    return true;
}

bool PackedRow::clear(int col1, int col2) {
    std::uint32_t pos = 0;
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    bool any = false;
    while (pos < size_) {
        const Cell cell = cellAt(pos);
        const std::uint32_t next = cell.textPos + cell.length;
        if (cell.col >= col1 && cell.col <= col2) {
            if (!any)
                from = pos;
            any = true;
            to = next;
        } else if (cell.col > col2) {
            break;
        }
        pos = next;
    }
    if (any)
        replace(from, to, {});
    return any;
}

int PackedRow::lastCol() const {
    int last = 0;
    forEach([&](int col, std::string_view) { last = col; });
    return last;
}

// ---------------------------------------------------------------- Worksheet

std::string_view Worksheet::text(int row, int col) const {
    if (row < 1 || static_cast<std::size_t>(row) > rows_.size())
        return {};
    return rows_[static_cast<std::size_t>(row) - 1].text(col);
}

bool Worksheet::setText(int row, int col, std::string_view text) {
    const auto index = static_cast<std::size_t>(row) - 1;
    if (index >= rows_.size()) {
        if (text.empty())
            return false;
        rows_.resize(index + 1);
    }
    const bool changed = rows_[index].set(col, text);
    if (text.empty() && index + 1 == rows_.size())
        trimRows();
    return changed;
}

bool Worksheet::clear(int row1, int col1, int row2, int col2) {
    bool any = false;
    const auto last = std::min<std::size_t>(static_cast<std::size_t>(row2), rows_.size());
    for (auto r = static_cast<std::size_t>(row1); r <= last; ++r)
        any = rows_[r - 1].clear(col1, col2) || any;
    trimRows();
    return any;
}

void Worksheet::trimRows() {
    while (!rows_.empty() && rows_.back().empty())
        rows_.pop_back();
    if (rows_.empty())
        rows_.shrink_to_fit();
}

int Worksheet::usedCols() const {
    int last = 0;
    for (const auto& row : rows_)
        last = std::max(last, row.lastCol());
    return last;
}

std::string_view Worksheet::columnTitle(int col) const {
    const auto index = static_cast<std::size_t>(col) - 1;
    return index < titles_.size() ? std::string_view(titles_[index]) : std::string_view();
}

void Worksheet::setColumnTitle(int col, std::string_view title) {
    const auto index = static_cast<std::size_t>(col) - 1;
    if (index >= titles_.size())
        titles_.resize(index + 1);
    titles_[index] = title;
}

std::vector<std::pair<int, std::string>> Worksheet::columnTitles() const {
    std::vector<std::pair<int, std::string>> result;
    for (std::size_t i = 0; i < titles_.size(); ++i)
        if (!titles_[i].empty())
            result.emplace_back(static_cast<int>(i + 1), titles_[i]);
    return result;
}

int Worksheet::columnWidth(int col) const {
    const auto index = static_cast<std::size_t>(col) - 1;
    return index < widths_.size() && widths_[index] > 0 ? widths_[index] : kDefaultColumnWidth;
}

void Worksheet::setColumnWidth(int col, int width) {
    const auto index = static_cast<std::size_t>(col) - 1;
    if (index >= widths_.size())
        widths_.resize(index + 1, 0);
    widths_[index] = width;
}

std::vector<std::pair<int, int>> Worksheet::columnWidths() const {
    std::vector<std::pair<int, int>> result;
    for (std::size_t i = 0; i < widths_.size(); ++i)
        if (widths_[i] > 0)
            result.emplace_back(static_cast<int>(i + 1), widths_[i]);
    return result;
}

std::size_t Worksheet::cellBytes() const {
    std::size_t bytes = rows_.capacity() * sizeof(PackedRow);
    for (const auto& row : rows_)
        bytes += row.bytes();
    return bytes;
}

void Worksheet::takeCells(Worksheet&& other, int rowOffset) {
    const auto offset = static_cast<std::size_t>(rowOffset);
    if (other.rows_.size() + offset > rows_.size())
        rows_.resize(other.rows_.size() + offset);
    for (std::size_t r = 0; r < other.rows_.size(); ++r) {
        PackedRow& from = other.rows_[r];
        PackedRow& to = rows_[r + offset];
        if (from.empty())
            continue;
        if (to.empty())
            to = std::move(from);
        else
            from.forEach([&](int col, std::string_view text) { to.set(col, text); });
    }
    other.rows_.clear();
    trimRows();
}

// ---------------------------------------------------------------- Workbook

Workbook::Workbook() {
    sheets_.emplace_back("Sheet1");
}

Worksheet& Workbook::sheetRef(int sheet) {
    if (sheet < 1 || sheet > sheetCount())
        throw WorkbookError("no sheet " + std::to_string(sheet));
    return sheets_[static_cast<std::size_t>(sheet) - 1];
}

const Worksheet& Workbook::sheetAt(int sheet) const {
    return const_cast<Workbook*>(this)->sheetRef(sheet);
}

void Workbook::checkCell(int row, int col) {
    if (row < 1 || row > kMaxRow || col < 1 || col > kMaxCol)
        throw WorkbookError("no cell at row " + std::to_string(row) + ", column " +
                            std::to_string(col));
}

void Workbook::setSheet(int sheet) {
    sheetRef(sheet);
    if (sheet == current_)
        return;
    current_ = sheet;
    if (listener_ != nullptr)
        listener_->activeSheetChanged(sheet);
}

void Workbook::setSheetName(int sheet, std::string_view name) {
    sheetRef(sheet).setName(std::string(name));
    if (recorder_ != nullptr)
        recorder_->sheetNamed(sheet, name);
    if (listener_ != nullptr)
        listener_->sheetsChanged();
}

std::string Workbook::sheetName(int sheet) const {
    return sheetAt(sheet).name();
}

void Workbook::insertSheets(int sheet, int count) {
    if (sheet < 1 || sheet > sheetCount() + 1 || count < 0)
        throw WorkbookError("cannot insert sheets at " + std::to_string(sheet));
    std::vector<Worksheet> added;
    added.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        added.emplace_back("Sheet" + std::to_string(sheetCount() + i + 1));
    sheets_.insert(sheets_.begin() + (sheet - 1), std::make_move_iterator(added.begin()),
                   std::make_move_iterator(added.end()));
    if (count > 0 && sheet <= current_)
        current_ += count;
    modified_ = modified_ || count > 0;
    if (recorder_ != nullptr && count > 0)
        recorder_->sheetsInserted(sheet, count);
    if (listener_ != nullptr) {
        listener_->sheetsChanged();
        listener_->activeSheetChanged(current_);
    }
}

void Workbook::deleteSheets(int sheet, int count) {
    if (sheet < 1 || count < 0 || sheet + count - 1 > sheetCount() || count >= sheetCount())
        throw WorkbookError("cannot delete " + std::to_string(count) + " sheets at " +
                            std::to_string(sheet));
    if (count == 0)
        return;
    sheets_.erase(sheets_.begin() + (sheet - 1), sheets_.begin() + (sheet - 1 + count));
    if (current_ >= sheet + count)
        current_ -= count;
    else if (current_ >= sheet)
        current_ = std::min(sheet, sheetCount());
    modified_ = true;
    if (recorder_ != nullptr)
        recorder_->sheetsDeleted(sheet, count);
    if (listener_ != nullptr) {
        listener_->sheetsChanged();
        listener_->activeSheetChanged(current_);
    }
}

std::string_view Workbook::textAt(int sheet, int row, int col) const {
    return sheetAt(sheet).text(row, col);
}

void Workbook::setTextAt(int sheet, int row, int col, std::string_view text) {
    checkCell(row, col);
    sheetRef(sheet).setText(row, col, text);
    modified_ = true;
    if (recorder_ != nullptr)
        recorder_->textSet(sheet, row, col, text);
    if (listener_ != nullptr)
        listener_->cellChanged(sheet, row, col);
}

void Workbook::setText(int row, int col, std::string_view text) {
    setTextAt(current_, row, col, text);
}

std::string Workbook::text(int row, int col) const {
    checkCell(row, col);
    return std::string(textAt(current_, row, col));
}

std::string Workbook::entry(int row, int col) const {
    return text(row, col);
}

double Workbook::number(int row, int col) const {
    checkCell(row, col);
    double value = 0;
    return ParseCellNumber(textAt(current_, row, col), value) ? value : 0.0;
}

void Workbook::clearRange(int row1, int col1, int row2, int col2, int /*type*/) {
    checkCell(row1, col1);
    checkCell(row2, col2);
    if (row2 < row1)
        std::swap(row1, row2);
    if (col2 < col1)
        std::swap(col1, col2);
    if (sheetRef(current_).clear(row1, col1, row2, col2)) {
        modified_ = true;
        if (recorder_ != nullptr)
            recorder_->rangeCleared(current_, row1, col1, row2, col2);
    }
    if (listener_ != nullptr)
        listener_->rangeChanged(current_, row1, col1, row2, col2);
}

void Workbook::setColumnTitle(int col, std::string_view text) {
    setColumnTitleAt(current_, col, text);
}

void Workbook::setColumnTitleAt(int sheet, int col, std::string_view text) {
    checkCell(1, col);
    sheetRef(sheet).setColumnTitle(col, text);
    if (recorder_ != nullptr)
        recorder_->columnTitleSet(sheet, col, text);
    if (listener_ != nullptr)
        listener_->columnsChanged(sheet);
}

std::string Workbook::columnTitle(int col) const {
    checkCell(1, col);
    return std::string(sheetAt(current_).columnTitle(col));
}

void Workbook::setColumnWidth(int col, int width) {
    checkCell(1, col);
    sheetRef(current_).setColumnWidth(col, std::clamp(width, 0, 0xFFFF));
    if (recorder_ != nullptr)
        recorder_->columnWidthSet(current_, col, std::clamp(width, 0, 0xFFFF));
    if (listener_ != nullptr)
        listener_->columnsChanged(current_);
}

int Workbook::columnWidth(int col) const {
    checkCell(1, col);
    return sheetAt(current_).columnWidth(col);
}

void Workbook::setModified(bool modified) {
    modified_ = modified;
    if (recorder_ != nullptr)
        recorder_->modifiedSet(modified);
}

void Workbook::setActiveCell(int row, int col) {
    checkCell(row, col);
    sheetRef(current_).setActiveCell(row, col);
    if (listener_ != nullptr)
        listener_->activeCellChanged(current_, row, col);
}

void Workbook::activeCell(int& row, int& col) const {
    row = activeRow();
    col = activeCol();
}

void Workbook::showActiveCell() {
    if (listener_ != nullptr)
        listener_->showActiveCellRequested();
}

void Workbook::replaceSheets(std::vector<Worksheet> sheets) {
    if (sheets.empty())
        sheets.emplace_back("Sheet1");
    sheets_ = std::move(sheets);
    current_ = 1;
    modified_ = false;
    if (recorder_ != nullptr)
        recorder_->sheetsReplaced();
    if (listener_ != nullptr) {
        listener_->sheetsChanged();
        listener_->activeSheetChanged(current_);
    }
}

// ---------------------------------------------------------------- numbers

bool ParseCellNumber(std::string_view entry, double& value) {
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t'))
        entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t'))
        entry.remove_suffix(1);
    if (entry.empty() || entry.size() > 64)
        return false;

    // Bring the regional decimal separator to "." and check the shape before
    // from_chars, which would accept "inf", "nan" and hexadecimal forms.
    const std::string& ds = CurrentRegional().decimalSeparator;
    std::string text;
    text.reserve(entry.size());
    for (std::size_t i = 0; i < entry.size();) {
        if (ds != "." && entry.substr(i, ds.size()) == ds) {
            text.push_back('.');
            i += ds.size();
        } else {
            text.push_back(entry[i++]);
        }
    }
    std::size_t i = 0;
    if (text[i] == '+' || text[i] == '-')
        ++i;
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        std::size_t exponentDigits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i;
            ++exponentDigits;
        }
        if (exponentDigits == 0)
            return false;
    }
    if (i != text.size())
        return false;
    const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
    const auto result = std::from_chars(begin, text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

} // namespace tessaly
