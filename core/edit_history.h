// The operator's own changes to the table, for undo and redo: each edit kept as
// the texts of the cells it changed, before and after, and for Clear Table the
// placement state before and after.
//
// Records keep arriving between edits and undos, and a record is never taken
// back. So undo does not put the table back into an earlier state; it puts back
// the cells of one edit that are still as the edit left them. A row of the
// edit that was written since (a record placed into it) keeps what it holds
// now, and the texts the edit had replaced there go into new rows below the
// sheet's last row, with the table's next rows moved below them, so that
// neither the records nor the former texts are lost and no later record lands
// on them. Redo is the same operation on what the undo changed.
#pragma once

#include "core/journal.h"
#include "core/workbook.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// A rectangle of one sheet; rows, columns and sheets from 1, inclusive.
struct CellArea {
    int sheet = 1;
    int row1 = 1;
    int col1 = 1;
    int row2 = 1;
    int col2 = 1;
};

// Cells with a text before and after a change, packed sheet by sheet and row
// by row in column order: a day's detection list cleared is kept in about the
// memory its texts take.
class CellChanges {
public:
    struct Cell {
        int col;
        std::string_view before;
        std::string_view after;
    };

    // Cells come in ascending order of sheet, row and column.
    void add(int sheet, int row, int col, std::string_view before, std::string_view after);
    bool empty() const { return cells_ == 0; }
    std::size_t cells() const { return cells_; }
    std::size_t bytes() const;

    // Sheets in ascending order, each with its rows in ascending order.
    std::size_t parts() const { return parts_.size(); }
    int sheetOf(std::size_t part) const { return parts_[part].sheet; }
    std::size_t rowsOf(std::size_t part) const { return parts_[part].rows.size(); }
    int rowAt(std::size_t part, std::size_t index) const {
        return parts_[part].rows[index].row + parts_[part].shift;
    }
    // The cells of one row, replacing `out`; the texts point into this object.
    void cellsAt(std::size_t part, std::size_t index, std::vector<Cell>& out) const;

    // Moves every row of `sheet` down by `rows` (up when negative).
    void shiftRows(int sheet, int rows);
    // Gives back the room kept for growing, once every cell was added.
    void shrink();

private:
    struct Row {
        int row;
        std::uint32_t begin; // its cells in data; they end where the next row begins
    };
    struct Part {
        int sheet;
        int shift = 0;
        std::vector<Row> rows;
        std::string data;
    };
    std::vector<Part> parts_;
    std::size_t cells_ = 0;
};

// What the operator did, for the status bar and the log.
enum class EditKind {
    Typing, // a cell's entry (the grid's cell editor or the edit bar)
    Paste,
    Cut,
    Delete,     // the selected cells emptied
    StatusTime, // F3: the status bar's difference written into the cell
    ClearTable,
};

// One edit: what it was and what it changed.
struct TableEdit {
    EditKind kind = EditKind::Typing;
    CellChanges cells;
    // The rows listed are whole rows: every cell they held before or after is
    // listed, changed or not (Clear Table). Their former texts go back
    // together, in their order, when any of them was written since.
    bool wholeRows = false;
    // Where records went next before and after the edit (Clear Table).
    std::optional<PlacementState> placementBefore;
    std::optional<PlacementState> placementAfter;

    bool empty() const { return cells.empty() && placementBefore == placementAfter; }
    std::size_t bytes() const { return cells.bytes() + sizeof(TableEdit); }
};

// Notes the cells of some areas before an edit and, afterwards, what the edit
// changed in them. One area per sheet, in ascending order of sheet. Nothing
// else may change the areas in between (the edit runs without the event loop
// turning).
class EditCapture {
public:
    EditCapture(const Workbook& book, std::vector<CellArea> areas);

    // Once: the texts noted go into the edit.
    TableEdit Finish(const Workbook& book, EditKind kind, bool wholeRows = false);

private:
    std::vector<CellArea> areas_;
    CellChanges before_; // the texts as "before", every "after" empty
};

// What an undo or a redo did.
struct RevertOutcome {
    enum class Result {
        Done,
        Nothing, // nothing to undo or redo
        NoRoom,  // the former texts would not fit below the last row; nothing changed
    };
    Result result = Result::Nothing;
    EditKind kind = EditKind::Typing;
    std::size_t cellsChanged = 0; // cells given their former text in place
    std::size_t cellsKept = 0;    // cells written since by a record, which kept it
    // Rows that received former texts below the sheet's last row.
    struct Moved {
        int sheet;
        int firstRow;
        int lastRow;
    };
    std::vector<Moved> moved;
    // The area the undo or redo changed on each sheet (empty when none).
    std::vector<CellArea> changed;
};

class EditHistory {
public:
    // At most `edits` edits are kept, in at most `bytes`, the oldest going
    // first; besides them the newest edit larger than `bytes` by itself (a
    // whole day cleared), whatever its size. Of the edits of whole rows
    // (Clear Table) only the newest is kept, with what came after it.
    struct Limits {
        std::size_t edits = 100;
        std::size_t bytes = std::size_t{16} << 20;
    };

    EditHistory() = default;
    explicit EditHistory(Limits limits) : limits_(limits) {}

    // Keeps an edit the operator made, unless it changed nothing; whatever
    // was undone before can no longer be redone.
    void Record(TableEdit edit);

    bool CanUndo() const { return !undo_.empty(); }
    bool CanRedo() const { return !redo_.empty(); }
    std::size_t UndoCount() const { return undo_.size(); }
    std::size_t RedoCount() const { return redo_.size(); }
    std::size_t Bytes() const;

    // Takes the newest edit back, or makes the last undone one again, through
    // the workbook's ordinary operations; `placement` is the table's state,
    // moved where the change requires.
    RevertOutcome Undo(Workbook& book, PlacementState& placement);
    RevertOutcome Redo(Workbook& book, PlacementState& placement);

    // Forgets every edit (another table was read in).
    void Clear();

private:
    RevertOutcome Revert(std::deque<TableEdit>& from, std::deque<TableEdit>& to, Workbook& book,
                         PlacementState& placement);
    void Trim();

    Limits limits_;
    std::deque<TableEdit> undo_; // newest at the back
    std::deque<TableEdit> redo_; // next to redo at the back
};

} // namespace tessaly
