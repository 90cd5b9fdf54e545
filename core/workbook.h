// The workbook behind the spreadsheet grid: named sheets of text cells, column
// headings and widths, an active cell per sheet and the modified flag. It holds
// no widget; the grid view presents it and the workbook files read and write it.
//
// Rows, columns and sheets count from 1 in every public operation. Cells hold
// UTF-8 text only; an empty text is an empty cell.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaly {

// Bounds of every sheet. A day's detection list can pass a million rows, so the
// grid reaches far beyond what an .xls file holds; the file writer checks that.
inline constexpr int kMaxRow = 16777216;
inline constexpr int kMaxCol = 256;

// Width of a column in 1/256 of the width of the digit "0" of the grid's font,
// the unit .xls files use too.
inline constexpr int kDefaultColumnWidth = 2560;

// Raised for rows, columns or sheets outside their bounds.
class WorkbookError : public std::out_of_range {
public:
    using std::out_of_range::out_of_range;
};

// Told about every change, so that a view can follow. Sheet numbers from 1.
class WorkbookListener {
public:
    virtual ~WorkbookListener() = default;
    virtual void cellChanged(int sheet, int row, int col) = 0;
    virtual void rangeChanged(int sheet, int row1, int col1, int row2, int col2) = 0;
    virtual void sheetsChanged() = 0;           // inserted, deleted or renamed
    virtual void columnsChanged(int sheet) = 0; // headings or widths
    virtual void activeSheetChanged(int sheet) = 0;
    virtual void activeCellChanged(int sheet, int row, int col) = 0;
    virtual void showActiveCellRequested() = 0;
};

// Told about every change of the workbook's content with what changed, so that
// a journal can keep it: cells, sheets, column headings and widths, and the
// modified flag where it is set outright. Sheet numbers from 1. A change the
// workbook refuses (a cell outside the bounds) is not told.
class WorkbookRecorder {
public:
    virtual ~WorkbookRecorder() = default;
    virtual void textSet(int sheet, int row, int col, std::string_view text) = 0;
    virtual void rangeCleared(int sheet, int row1, int col1, int row2, int col2) = 0;
    virtual void sheetNamed(int sheet, std::string_view name) = 0;
    virtual void sheetsInserted(int sheet, int count) = 0;
    virtual void sheetsDeleted(int sheet, int count) = 0;
    virtual void columnTitleSet(int sheet, int col, std::string_view title) = 0;
    virtual void columnWidthSet(int sheet, int col, int width) = 0;
    virtual void modifiedSet(bool modified) = 0;
    // Every sheet was replaced (a workbook file was read); the recorder learns
    // the new content from its owner.
    virtual void sheetsReplaced() = 0;
};

// One row's cells, packed into a single allocation in ascending column order:
// per cell a 16-bit column, the text length as a varint, then the text. A day
// with a million records keeps only its texts and a few bytes besides.
class PackedRow {
public:
    PackedRow() = default;
    PackedRow(const PackedRow& other);
    PackedRow& operator=(const PackedRow& other);
    PackedRow(PackedRow&&) noexcept = default;
    PackedRow& operator=(PackedRow&&) noexcept = default;

    bool empty() const { return size_ == 0; }
    std::string_view text(int col) const;
    // Sets or, with an empty text, removes one cell. Returns false when nothing changed.
    bool set(int col, std::string_view text);
    // Removes the cells of columns col1 to col2. Returns false when there were none.
    bool clear(int col1, int col2);
    // Whether any cell of columns col1 to col2 holds text.
    bool hasCells(int col1, int col2) const;
    // Replaces every cell with `cells`, (column, text) in ascending column
    // order, in one allocation; empty texts are left out. For readers.
    void assign(const std::vector<std::pair<int, std::string>>& cells);
    int lastCol() const;
    std::size_t bytes() const { return capacity_; }

    // Calls f(col, text) for every cell, in column order.
    template <class F> void forEach(F&& f) const {
        std::uint32_t pos = 0;
        while (pos < size_) {
            const Cell cell = cellAt(pos);
            f(static_cast<int>(cell.col),
              std::string_view(data_.get() + cell.textPos, cell.length));
            pos = cell.textPos + cell.length;
        }
    }

private:
    struct Cell {
        std::uint16_t col;
        std::uint32_t textPos;
        std::uint32_t length;
    };
    Cell cellAt(std::uint32_t pos) const;
    void replace(std::uint32_t from, std::uint32_t to, std::string_view with);

    std::unique_ptr<char[]> data_;
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = 0;
};

// A block of neighbouring rows of a sheet. Blocks are shared between a sheet
// and its copies (a snapshot being saved) and never changed while shared: the
// first change copies the block, so a copy of a sheet costs a pointer per
// block, and a copy may be read on another thread while the sheet goes on
// changing on its own. Blocks are small (eight rows): copying one costs little,
// and the allocator serves them as quickly as the rows' own texts, where
// larger blocks made placing a million records markedly slower.
class RowBlock {
public:
    static constexpr int kShift = 3;
    static constexpr int kRows = 1 << kShift;

    std::array<PackedRow, kRows> rows;

private:
    friend class RowBlockRef;
    std::atomic<std::uint32_t> refs_{1};
};

// A counted reference to a RowBlock; null stands for a block of empty rows.
class RowBlockRef {
public:
    RowBlockRef() = default;
    RowBlockRef(const RowBlockRef& other) noexcept : block_(other.block_) {
        if (block_ != nullptr)
            block_->refs_.fetch_add(1, std::memory_order_relaxed);
    }
    RowBlockRef(RowBlockRef&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    RowBlockRef& operator=(RowBlockRef other) noexcept {
        std::swap(block_, other.block_);
        return *this;
    }
    ~RowBlockRef() { reset(); }

    static RowBlockRef make() { return RowBlockRef(new RowBlock); }
    void reset() noexcept;
    explicit operator bool() const { return block_ != nullptr; }
    const RowBlock* get() const { return block_; }
    // Whether another reference holds the block too (acquire: what the other
    // owners did with it happens before the answer false).
    bool shared() const { return block_->refs_.load(std::memory_order_acquire) != 1; }
    // The block, to be changed: copied first while another reference shares it.
    RowBlock& writable();

private:
    explicit RowBlockRef(RowBlock* block) : block_(block) {}
    RowBlock* block_ = nullptr;
};

// One sheet: its name, cells, column headings and widths, and active cell.
// Copying a sheet shares its rows (see RowBlock).
class Worksheet {
public:
    explicit Worksheet(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }

    std::string_view text(int row, int col) const;
    bool setText(int row, int col, std::string_view text);
    // Sets the cells of a row at once, (column, text) in ascending column
    // order, as setText would one by one: a reader's quick way.
    void setRow(int row, const std::vector<std::pair<int, std::string>>& cells);
    // Empties the cells of the range; returns false when it held none.
    bool clear(int row1, int col1, int row2, int col2);

    // Highest row and column that hold a cell; 0 on an empty sheet.
    int usedRows() const { return usedRows_; }
    int usedCols() const;

    // Calls f(row, col, text) for every cell, row by row, in column order.
    template <class F> void forEachCell(F&& f) const {
        forEachRow([&](int row, const PackedRow& cells) {
            cells.forEach([&](int col, std::string_view t) { f(row, col, t); });
        });
    }
    // Calls f(row, packedRow) for every row that holds a cell.
    template <class F> void forEachRow(F&& f) const {
        for (std::size_t b = 0; b < blocks_.size(); ++b) {
            const RowBlock* block = blocks_[b].get();
            if (block == nullptr)
                continue;
            const int first = static_cast<int>(b << RowBlock::kShift) + 1;
            for (int i = 0; i < RowBlock::kRows; ++i)
                if (!block->rows[static_cast<std::size_t>(i)].empty())
                    f(first + i, block->rows[static_cast<std::size_t>(i)]);
        }
    }

    std::string_view columnTitle(int col) const;
    void setColumnTitle(int col, std::string_view title);
    // Columns whose heading was set, as (column, title), in column order.
    std::vector<std::pair<int, std::string>> columnTitles() const;

    int columnWidth(int col) const;
    void setColumnWidth(int col, int width);
    // Columns whose width was set, as (column, width), in column order.
    std::vector<std::pair<int, int>> columnWidths() const;

    int activeRow() const { return activeRow_; }
    int activeCol() const { return activeCol_; }
    void setActiveCell(int row, int col) {
        activeRow_ = row;
        activeCol_ = col;
    }

    // Bytes the cells take: a row's own bytes for every row up to the last
    // used one, and the texts. The journal measures the table by it.
    std::size_t cellBytes() const;

    // Takes every cell of `other` into this sheet `rowOffset` rows further
    // down, as setting each of them in order would; a row that holds no cell
    // here is moved over whole, so that a sheet read in pieces is put
    // together without copying its texts.
    void takeCells(Worksheet&& other, int rowOffset);

    // Lets go of up to `blocks` blocks of rows at the end (RowBlock::kRows
    // rows each); returns whether rows are left. A large copy that is no
    // longer wanted is thrown away a little at a time by it (see Workbook).
    bool dropLastRows(std::size_t blocks);

private:
    const PackedRow* rowAt(int row) const;
    // Lowers usedRows_ past empty rows at the end and lets their blocks go.
    void trimRows();

    std::string name_;
    // Row r lies in blocks_[(r - 1) >> kShift]; every row past usedRows_ is empty.
    std::vector<RowBlockRef> blocks_;
    int usedRows_ = 0;
    std::vector<std::string> titles_; // index col - 1; empty: no heading of our own
    std::vector<int> widths_;         // index col - 1; 0: default width
    int activeRow_ = 1;
    int activeCol_ = 1;
};

// The workbook behind the grid: sheets of cells with their column headings,
// widths and active cell. Every operation that names no sheet works on the
// current sheet (`sheet()`); the grid (grid/tf2book.h) offers the same
// operations under the spreadsheet control's names.
class Workbook {
public:
    Workbook();
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;
    Workbook(Workbook&&) noexcept = default;
    Workbook& operator=(Workbook&&) noexcept = default;
    ~Workbook() = default;

    // The workbook as it is now, for writing it to a file while this one goes
    // on changing: its rows are shared, not copied (see RowBlock), so it costs
    // a pointer per block of rows. It tells no listener or recorder, and it may be
    // read and destroyed on another thread while this workbook changes on its
    // own.
    Workbook snapshot() const;
    // Counts every change of the content (cells, sheets, their names, column
    // headings and widths, a file read in): the same revision means the same
    // content. The modified flag is not content.
    std::uint64_t revision() const { return revision_; }

    void setListener(WorkbookListener* listener) { listener_ = listener; }
    void setRecorder(WorkbookRecorder* recorder) { recorder_ = recorder; }
    WorkbookRecorder* recorder() const { return recorder_; }

    // --- sheets ---
    int sheet() const { return current_; }
    void setSheet(int sheet);
    int sheetCount() const { return static_cast<int>(sheets_.size()); }
    void setSheetName(int sheet, std::string_view name);
    // Lets go of up to `blocks` blocks of rows, the last sheet's first;
    // returns whether rows are left. Freeing the rows of a large table in one
    // go leaves the allocator that many blocks to sort, and the thread that
    // next asks it for memory sorts them all: a snapshot that is done with is
    // freed by this in small steps instead. Meant for such a copy: neither
    // the listener nor the recorder hears of it.
    bool dropRows(std::size_t blocks);
    std::string sheetName(int sheet) const;
    // Inserts `count` empty sheets before position `sheet` (sheetCount() + 1 appends).
    void insertSheets(int sheet, int count);
    // Deletes `count` sheets from position `sheet` on; at least one sheet stays.
    void deleteSheets(int sheet, int count);

    // --- bounds ---
    int maxRow() const { return kMaxRow; }
    int maxCol() const { return kMaxCol; }

    // --- cells of the current sheet ---
    void setText(int row, int col, std::string_view text);
    std::string text(int row, int col) const;
    std::string entry(int row, int col) const;
    // Numeric value of the entry; 0 when it is no number.
    double number(int row, int col) const;
    void clearRange(int row1, int col1, int row2, int col2, int type);

    // --- columns of the current sheet ---
    void setColumnTitle(int col, std::string_view text);
    std::string columnTitle(int col) const;
    void setColumnWidth(int col, int width);
    int columnWidth(int col) const;

    // --- active cell of the current sheet ---
    void setActiveCell(int row, int col);
    void activeCell(int& row, int& col) const;
    int activeRow() const { return sheets_[current_ - 1].activeRow(); }
    int activeCol() const { return sheets_[current_ - 1].activeCol(); }
    // Asks a view to scroll the active cell into sight.
    void showActiveCell();

    bool modified() const { return modified_; }
    void setModified(bool modified);

    // --- any sheet, without changing the current one ---
    const Worksheet& sheetAt(int sheet) const;
    std::string_view textAt(int sheet, int row, int col) const;
    void setTextAt(int sheet, int row, int col, std::string_view text);
    void setColumnTitleAt(int sheet, int col, std::string_view text);

    // Replaces every sheet, for reading a workbook file. The current sheet
    // becomes 1; the modified flag is cleared.
    void replaceSheets(std::vector<Worksheet> sheets);

private:
    Worksheet& sheetRef(int sheet);
    static void checkCell(int row, int col);

    struct SnapshotOf {};
    Workbook(const Workbook& other, SnapshotOf);

    std::vector<Worksheet> sheets_;
    int current_ = 1;
    bool modified_ = false;
    std::uint64_t revision_ = 0;
    WorkbookListener* listener_ = nullptr;
    WorkbookRecorder* recorder_ = nullptr;
};

// Reads a cell entry as a number the way the grid does: blanks around it,
// an optional sign, digits with "." or the regional decimal separator, an
// optional exponent. Returns false for anything else.
bool ParseCellNumber(std::string_view entry, double& value);

} // namespace tessaly
