/*
 * Keeps spreadsheet cells in three layers. Each PackedRow packs its non-empty cells into one byte
 * buffer in ascending column order. A RowBlock groups a power-of-two number of rows and is
 * reference-counted, so several RowBlockRefs can share it. A Worksheet indexes its blocks by row,
 * and every write goes through RowBlockRef::writable, which copies a shared block first so that
 * other holders keep the rows they had. Workbook adds 1-based sheet and cell checks, the active
 * sheet and a revision count, and reports each change to an optional recorder and then to an
 * optional listener.
 */
#include "core/workbook.h"

#include "tools/regional.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace tessaly {

// ---------------------------------------------------------------- PackedRow

namespace {
// A header is the column as two little-endian bytes followed by the text length as a base-128
// varint; a 32-bit length needs at most five varint bytes.
constexpr std::uint32_t kHeaderMax = 2 + 5; // column and the longest varint

// Writes the header into out, which must hold kHeaderMax bytes, and returns its size. Example:
// column 3 with 200 bytes of text gives 03 00 C8 01, four bytes, because 200 is 72 plus one 128.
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

// Copies only the used bytes, so the copy's capacity is exact; copying an empty row allocates
// nothing.
PackedRow::PackedRow(const PackedRow& other) : size_(other.size_), capacity_(other.size_) {
    if (size_ > 0) {
        data_ = std::make_unique_for_overwrite<char[]>(size_);
        std::memcpy(data_.get(), other.data_.get(), size_);
    }
}

// The copy is built first, so a failed allocation leaves this row as it was; only then is the copy
// moved in.
PackedRow& PackedRow::operator=(const PackedRow& other) {
    if (this != &other) {
        PackedRow copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// Decodes the header that starts at byte pos, which must be the start of a cell. The varint is
// read seven low bits at a time until a byte without the top bit; textPos is the first text byte
// after that byte.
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

// Walks the cells in order and stops at the first higher column, relying on the ascending order. A
// missing cell and an empty one both give an empty view, since set and assign never store empty
// texts.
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

// Replaces bytes [from, to) with `with` and moves the tail that followed `to` up behind the new
// bytes.
void PackedRow::replace(std::uint32_t from, std::uint32_t to, std::string_view with) {
    const std::uint32_t tail = size_ - to;
    const auto newSize = static_cast<std::uint32_t>(size_ - (to - from) + with.size());
    // Example: a new size of 37 gets a buffer of 48, the next multiple of 16.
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
        // Fits in place: the tail moves first, with memmove because its old and new ranges can
        // overlap, and then the new bytes go into the gap.
        if (tail > 0)
            std::memmove(data_.get() + from + with.size(), data_.get() + to, tail);
        if (!with.empty())
            std::memcpy(data_.get() + from, with.data(), with.size());
    }
    size_ = newSize;
    // A row emptied by this call frees its buffer, so an empty row holds no memory.
    if (size_ == 0) {
        data_.reset();
        capacity_ = 0;
    }
}

// Finds either the cell of col or the place where it belongs, just before the first higher column.
// pos is that start, and end is the end of the old cell, or pos when there is none, so a single
// replace inserts, rewrites or removes. Returns whether the row changed: clearing an absent cell
// or writing the same text gives false.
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
    // A cell of up to 64 bytes in all is built on the stack; a longer one is built in a string.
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

// Cells of a column range sit next to each other in the sorted buffer. So from is the first
// match's start and to the last match's end, and one replace removes them all.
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

// Rebuilds the row from the list in the list's order, dropping empty texts; the first pass sizes
// the buffer before rounding. The list must be in ascending column order without repeats, since
// text and set stop at the first higher column and would miss cells stored out of order.
void PackedRow::assign(const std::vector<std::pair<int, std::string>>& cells) {
    std::uint32_t size = 0;
    char header[kHeaderMax];
    for (const auto& [col, text] : cells)
        if (!text.empty())
            size +=
                EncodeHeader(header, col, text.size()) + static_cast<std::uint32_t>(text.size());
    data_.reset();
    size_ = capacity_ = 0;
    if (size == 0)
        return;
    // Rounded as a row grown cell by cell is.
    const std::uint32_t capacity = (size + 15U) & ~15U;
    data_ = std::make_unique_for_overwrite<char[]>(capacity);
    for (const auto& [col, text] : cells) {
        if (text.empty())
            continue;
        size_ += EncodeHeader(data_.get() + size_, col, text.size());
        std::memcpy(data_.get() + size_, text.data(), text.size());
        size_ += static_cast<std::uint32_t>(text.size());
    }
    capacity_ = capacity;
}

// True when any cell lies in columns col1 to col2; the scan stops at the first cell past col2.
bool PackedRow::hasCells(int col1, int col2) const {
    std::uint32_t pos = 0;
    while (pos < size_) {
        const Cell cell = cellAt(pos);
        if (cell.col > col2)
            return false;
        if (cell.col >= col1)
            return true;
        pos = cell.textPos + cell.length;
    }
    return false;
}

// Takes the column of the last cell forEach reports; with cells in ascending order this is the
// highest column, and an empty row gives 0.
int PackedRow::lastCol() const {
    int last = 0;
    forEach([&](int col, std::string_view) { last = col; });
    return last;
}

// ---------------------------------------------------------------- RowBlockRef

void RowBlockRef::reset() noexcept {
    // The last owner deletes the block; what other owners did with it happens
    // before (acq_rel), so a save's reads on its thread end before the delete.
    if (block_ != nullptr && block_->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete block_;
    block_ = nullptr;
}

// Copy-on-write: a shared block is copied into a new block that this reference then points to, so
// other holders keep the old rows. An unshared block is returned as it is.
RowBlock& RowBlockRef::writable() {
    if (shared()) {
        auto* copy = new RowBlock;
        copy->rows = block_->rows;
        *this = RowBlockRef(copy);
    }
    return *block_;
}

// ---------------------------------------------------------------- Worksheet

namespace {
// Blocks hold a power-of-two number of rows, so the slot is the 0-based row masked by kRows - 1.
constexpr std::size_t kRowMask = RowBlock::kRows - 1;

// Rows are 1-based: row 1 is slot 0 of block 0, and row kRows + 1 is slot 0 of block 1.
std::size_t BlockOf(int row) {
    return static_cast<std::size_t>(row - 1) >> RowBlock::kShift;
}

std::size_t SlotOf(int row) {
    return static_cast<std::size_t>(row - 1) & kRowMask;
}
} // namespace

// Gives null for a row outside 1 to usedRows_ or in an absent block. The usedRows_ check comes
// first because blocks_ only reaches as far as usedRows_.
const PackedRow* Worksheet::rowAt(int row) const {
    if (row < 1 || row > usedRows_)
        return nullptr;
    const RowBlock* block = blocks_[BlockOf(row)].get();
    return block != nullptr ? &block->rows[SlotOf(row)] : nullptr;
}

std::string_view Worksheet::text(int row, int col) const {
    const PackedRow* cells = rowAt(row);
    return cells != nullptr ? cells->text(col) : std::string_view();
}

// Clearing a cell that is already empty touches nothing, so no block is copied or added. A
// non-empty text grows blocks_ and creates the block as needed.
bool Worksheet::setText(int row, int col, std::string_view text) {
    const std::size_t b = BlockOf(row);
    if (text.empty()) {
        const PackedRow* cells = rowAt(row);
        if (cells == nullptr || cells->text(col).empty())
            return false;
        // rowAt succeeded, so blocks_[b] exists. Clearing the last row can leave empty rows at the
        // end, and trimRows drops them.
        blocks_[b].writable().rows[SlotOf(row)].set(col, text);
        if (row == usedRows_)
            trimRows();
        return true;
    }
    if (b >= blocks_.size())
        blocks_.resize(b + 1);
    RowBlockRef& ref = blocks_[b];
    if (!ref)
        ref = RowBlockRef::make();
    else if (ref.shared() && ref.get()->rows[SlotOf(row)].text(col) == text)
        return false; // nothing to change: the block stays shared
    usedRows_ = std::max(usedRows_, row);
    return ref.writable().rows[SlotOf(row)].set(col, text);
}

// A row that already holds cells is merged cell by cell through setText, so an empty text in the
// list clears that column. Otherwise the row is packed once and moved in, and a list of only empty
// texts changes nothing.
void Worksheet::setRow(int row, const std::vector<std::pair<int, std::string>>& cells) {
    if (const PackedRow* existing = rowAt(row); existing != nullptr && !existing->empty()) {
        for (const auto& [col, text] : cells)
            setText(row, col, text);
        return;
    }
    PackedRow packed;
    packed.assign(cells);
    if (packed.empty())
        return;
    const std::size_t b = BlockOf(row);
    if (b >= blocks_.size())
        blocks_.resize(b + 1);
    RowBlockRef& ref = blocks_[b];
    if (!ref)
        ref = RowBlockRef::make();
    ref.writable().rows[SlotOf(row)] = std::move(packed);
    usedRows_ = std::max(usedRows_, row);
}

// Works block by block over rows max(row1, 1) to min(row2, usedRows_). In a block not released
// whole, hasCells is checked first, so a shared block with no matching cells is never copied.
// Returns whether any cell was removed.
bool Worksheet::clear(int row1, int col1, int row2, int col2) {
    bool any = false;
    const bool allColumns = col1 <= 1 && col2 >= kMaxCol;
    const int last = std::min(row2, usedRows_);
    for (int row = std::max(row1, 1); row <= last;) {
        const std::size_t b = BlockOf(row);
        // For block b, blockFirst is b·kRows + 1 and blockLast is (b+1)·kRows; to ends this pass
        // at the range end or the block end, whichever comes first.
        const int blockFirst = static_cast<int>(b << RowBlock::kShift) + 1;
        const int blockLast = blockFirst + RowBlock::kRows - 1;
        const int to = std::min(last, blockLast);
        RowBlockRef& ref = blocks_[b];
        if (ref && allColumns && row == blockFirst && row2 >= blockLast) {
            // The whole block goes without being copied, shared or not.
            const auto& rows = ref.get()->rows;
            any = any || std::any_of(rows.begin(), rows.end(),
                                     [](const PackedRow& r) { return !r.empty(); });
            ref.reset();
        } else if (ref) {
            bool inRange = false;
            for (int r = row; r <= to && !inRange; ++r)
                inRange = ref.get()->rows[SlotOf(r)].hasCells(col1, col2);
            if (inRange) {
                RowBlock& block = ref.writable();
                for (int r = row; r <= to; ++r)
                    block.rows[SlotOf(r)].clear(col1, col2);
                any = true;
            }
        }
        row = to + 1;
    }
    // Cleared rows at the end may now be empty, so usedRows_ and blocks_ are cut back.
    trimRows();
    return any;
}

// Lowers usedRows_ to the last non-empty row. A missing block is skipped at once: a usedRows_ in
// block 2 drops to 2·kRows, the last row of block 1. blocks_ is then cut to the blocks up to that
// row, so it still covers every row up to usedRows_.
void Worksheet::trimRows() {
    while (usedRows_ > 0) {
        const RowBlock* block = blocks_[BlockOf(usedRows_)].get();
        if (block == nullptr) {
            usedRows_ = static_cast<int>(BlockOf(usedRows_) << RowBlock::kShift);
            continue;
        }
        if (!block->rows[SlotOf(usedRows_)].empty())
            break;
        --usedRows_;
    }
    blocks_.resize(usedRows_ == 0 ? 0 : BlockOf(usedRows_) + 1);
    // An empty sheet also gives back the vector's memory.
    if (blocks_.empty())
        blocks_.shrink_to_fit();
}

// Drops up to `blocks` whole blocks from the end, caps usedRows_ at the rows left, then trims.
// Returns whether any block remains, so a caller can repeat the call until it gives false.
bool Worksheet::dropLastRows(std::size_t blocks) {
    blocks_.resize(blocks_.size() - std::min(blocks, blocks_.size()));
    usedRows_ = std::min(usedRows_, static_cast<int>(blocks_.size() << RowBlock::kShift));
    trimRows();
    return !blocks_.empty();
}

// Highest column over all rows, or 0 when the sheet is empty.
int Worksheet::usedCols() const {
    int last = 0;
    forEachRow([&](int, const PackedRow& row) { last = std::max(last, row.lastCol()); });
    return last;
}

// Columns are 1-based. A col of 0 or less wraps to a huge index through the size_t cast and gives
// an empty title.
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

// Lists only titles that are set, as (column, title) pairs in column order.
std::vector<std::pair<int, std::string>> Worksheet::columnTitles() const {
    std::vector<std::pair<int, std::string>> result;
    for (std::size_t i = 0; i < titles_.size(); ++i)
        if (!titles_[i].empty())
            result.emplace_back(static_cast<int>(i + 1), titles_[i]);
    return result;
}

// A stored width of 0 means unset and reads as kDefaultColumnWidth; columnWidths lists only widths
// above 0.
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
    std::size_t bytes = static_cast<std::size_t>(usedRows_) * sizeof(PackedRow);
    forEachRow([&](int, const PackedRow& row) { bytes += row.bytes(); });
    return bytes;
}

// Moves every non-empty row of other to row + rowOffset here. Calling writable() on the source
// first copies a shared block, so moved-out rows leave only other's copy. A target row that
// already has cells takes the moved cells one by one through setText and keeps its other columns;
// any other target row is replaced by the moved row whole.
void Worksheet::takeCells(Worksheet&& other, int rowOffset) {
    for (std::size_t b = 0; b < other.blocks_.size(); ++b) {
        RowBlockRef& from = other.blocks_[b];
        if (!from)
            continue;
        RowBlock& source = from.writable();
        const int first = static_cast<int>(b << RowBlock::kShift) + 1;
        for (int i = 0; i < RowBlock::kRows; ++i) {
            PackedRow& cells = source.rows[static_cast<std::size_t>(i)];
            if (cells.empty())
                continue;
            const int row = first + i + rowOffset;
            if (const PackedRow* existing = rowAt(row); existing != nullptr && !existing->empty()) {
                cells.forEach([&](int col, std::string_view text) { setText(row, col, text); });
                continue;
            }
            const std::size_t to = BlockOf(row);
            if (to >= blocks_.size())
                blocks_.resize(to + 1);
            RowBlockRef& ref = blocks_[to];
            if (!ref)
                ref = RowBlockRef::make();
            ref.writable().rows[SlotOf(row)] = std::move(cells);
            usedRows_ = std::max(usedRows_, row);
        }
    }
    // other ends with no rows, but its titles and widths stay.
    other.blocks_.clear();
    other.usedRows_ = 0;
}

// ---------------------------------------------------------------- Workbook

Workbook::Workbook() {
    // A new workbook starts with one sheet.
    sheets_.emplace_back("Sheet1");
}

// Copies only sheets, active sheet, modified flag and revision. listener_ and recorder_ take their
// defaults rather than other's values.
Workbook::Workbook(const Workbook& other, SnapshotOf)
    : sheets_(other.sheets_), current_(other.current_), modified_(other.modified_),
      revision_(other.revision_) {}

Workbook Workbook::snapshot() const {
    return {*this, SnapshotOf{}};
}

// Sheets are 1-based; an index outside 1 to sheetCount() throws WorkbookError.
Worksheet& Workbook::sheetRef(int sheet) {
    if (sheet < 1 || sheet > sheetCount())
        throw WorkbookError("no sheet " + std::to_string(sheet));
    return sheets_[static_cast<std::size_t>(sheet) - 1];
}

// Reuses sheetRef's check through a const_cast; sheetRef only reads and indexes the vector.
const Worksheet& Workbook::sheetAt(int sheet) const {
    return const_cast<Workbook*>(this)->sheetRef(sheet);
}

void Workbook::checkCell(int row, int col) {
    if (row < 1 || row > kMaxRow || col < 1 || col > kMaxCol)
        throw WorkbookError("no cell at row " + std::to_string(row) + ", column " +
                            std::to_string(col));
}

// sheetRef is called only so that a bad index throws; the listener hears only a real change of
// sheet.
void Workbook::setSheet(int sheet) {
    sheetRef(sheet);
    if (sheet == current_)
        return;
    current_ = sheet;
    if (listener_ != nullptr)
        listener_->activeSheetChanged(sheet);
}

// Like the other setters, this changes the sheet, bumps revision_, then tells the recorder and
// last the listener. A rename does not set modified_.
void Workbook::setSheetName(int sheet, std::string_view name) {
    sheetRef(sheet).setName(std::string(name));
    ++revision_;
    if (recorder_ != nullptr)
        recorder_->sheetNamed(sheet, name);
    if (listener_ != nullptr)
        listener_->sheetsChanged();
}

// Drops `blocks` blocks from the last sheet that has rows, touching one sheet per call. Returns
// whether any sheet still has rows, so repeated calls empty the book from the back. Neither
// recorder nor listener is told, and modified_ is left as it was.
bool Workbook::dropRows(std::size_t blocks) {
    for (auto sheet = sheets_.rbegin(); sheet != sheets_.rend(); ++sheet) {
        if (sheet->usedRows() == 0)
            continue;
        ++revision_;
        (void)sheet->dropLastRows(blocks);
        break; // one step touches one sheet
    }
    return std::any_of(sheets_.begin(), sheets_.end(),
                       [](const Worksheet& s) { return s.usedRows() > 0; });
}

std::string Workbook::sheetName(int sheet) const {
    return sheetAt(sheet).name();
}

// sheet may be sheetCount() + 1 to append. New names number on from the current count wherever
// they go: with three sheets, inserting two gives Sheet4 and Sheet5. An active sheet at or after
// the insertion point moves up by count, so the same sheet stays active. The listener is told even
// when count is 0.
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
    revision_ += count > 0 ? 1 : 0;
    modified_ = modified_ || count > 0;
    if (recorder_ != nullptr && count > 0)
        recorder_->sheetsInserted(sheet, count);
    if (listener_ != nullptr) {
        listener_->sheetsChanged();
        listener_->activeSheetChanged(current_);
    }
}

// count must leave at least one sheet. An active sheet past the range moves down by count.
// Example: with five sheets, deleting 2 at 4 while sheet 5 is active leaves three sheets and makes
// sheet 3 active, because the active sheet fell inside the range and min(4, 3) is 3.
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
    ++revision_;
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

// modified_ and revision_ change, and recorder and listener are told, even when the sheet already
// held that text.
void Workbook::setTextAt(int sheet, int row, int col, std::string_view text) {
    checkCell(row, col);
    sheetRef(sheet).setText(row, col, text);
    modified_ = true;
    ++revision_;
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

// An entry reads as the cell's stored text.
std::string Workbook::entry(int row, int col) const {
    return text(row, col);
}

// A cell that is empty or does not parse as a number gives 0.
double Workbook::number(int row, int col) const {
    checkCell(row, col);
    double value = 0;
    return ParseCellNumber(textAt(current_, row, col), value) ? value : 0.0;
}

// Both corners must be valid cells; they are then put in order, and type is not used. The recorder
// hears only a clear that removed something, while the listener hears every call.
void Workbook::clearRange(int row1, int col1, int row2, int col2, int /*type*/) {
    checkCell(row1, col1);
    checkCell(row2, col2);
    if (row2 < row1)
        std::swap(row1, row2);
    if (col2 < col1)
        std::swap(col1, col2);
    if (sheetRef(current_).clear(row1, col1, row2, col2)) {
        modified_ = true;
        ++revision_;
        if (recorder_ != nullptr)
            recorder_->rangeCleared(current_, row1, col1, row2, col2);
    }
    if (listener_ != nullptr)
        listener_->rangeChanged(current_, row1, col1, row2, col2);
}

void Workbook::setColumnTitle(int col, std::string_view text) {
    setColumnTitleAt(current_, col, text);
}

// checkCell(1, col) serves only to check the column. A title change bumps revision_ without
// setting modified_.
void Workbook::setColumnTitleAt(int sheet, int col, std::string_view text) {
    checkCell(1, col);
    sheetRef(sheet).setColumnTitle(col, text);
    ++revision_;
    if (recorder_ != nullptr)
        recorder_->columnTitleSet(sheet, col, text);
    if (listener_ != nullptr)
        listener_->columnsChanged(sheet);
}

std::string Workbook::columnTitle(int col) const {
    checkCell(1, col);
    return std::string(sheetAt(current_).columnTitle(col));
}

// The width is clamped to 0–65535 for both the sheet and the recorder; a width of 0 returns the
// column to the default width.
void Workbook::setColumnWidth(int col, int width) {
    checkCell(1, col);
    sheetRef(current_).setColumnWidth(col, std::clamp(width, 0, 0xFFFF));
    ++revision_;
    if (recorder_ != nullptr)
        recorder_->columnWidthSet(current_, col, std::clamp(width, 0, 0xFFFF));
    if (listener_ != nullptr)
        listener_->columnsChanged(current_);
}

int Workbook::columnWidth(int col) const {
    checkCell(1, col);
    return sheetAt(current_).columnWidth(col);
}

// The recorder hears the new flag; the listener is not told.
void Workbook::setModified(bool modified) {
    modified_ = modified;
    if (recorder_ != nullptr)
        recorder_->modifiedSet(modified);
}

// Moving the active cell does not bump revision_.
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

// An empty list still leaves one sheet named Sheet1. The book restarts at sheet 1 and counts as
// unmodified.
void Workbook::replaceSheets(std::vector<Worksheet> sheets) {
    if (sheets.empty())
        sheets.emplace_back("Sheet1");
    sheets_ = std::move(sheets);
    current_ = 1;
    modified_ = false;
    ++revision_;
    if (recorder_ != nullptr)
        recorder_->sheetsReplaced();
    if (listener_ != nullptr) {
        listener_->sheetsChanged();
        listener_->activeSheetChanged(current_);
    }
}

// ---------------------------------------------------------------- numbers

bool ParseCellNumber(std::string_view entry, double& value) {
    // Trims blanks and tabs, allows at most 64 characters, and turns each regional separator into
    // '.'. It then accepts only an optional sign, digits with at most one '.', at least one digit,
    // and an optional exponent with digits. A '.' also passes when the separator is another, so
    // with "," both 1,5 and 1.5 read as 1.5.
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
    // from_chars accepts no leading '+', so one is skipped here. Example: with "," as separator, "
    // -1,5e3 " gives -1500, while 1e999 is out of double's range and fails through ec.
    const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
    const auto result = std::from_chars(begin, text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

} // namespace tessaly
