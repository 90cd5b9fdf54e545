/*
 * Records the operator's edits as packed before-and-after cell texts and plays them back for undo
 * and redo. CellChanges stores each sheet's cells in one byte string, with a row index pointing
 * into it. EditCapture snapshots the areas before an edit; Finish snapshots them again and merges
 * both snapshots into a TableEdit, which Record then hands to EditHistory. Revert plans every
 * sheet before writing anything, restores rows in place or below the last row, moves the placement
 * state, shifts the rows older edits refer to, and pushes the inverse edit onto the other deque.
 */
#include "core/edit_history.h"

#include "core/channel_table.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace tessaly {

// ---------------------------------------------------------------- CellChanges

namespace {

// Base-128 encoding with the low seven bits first and the high bit set on every byte but the last;
// 300 becomes 0xAC (0x2C | 0x80), then 0x02.
void PutVarint(std::string& out, std::size_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

// Reverses PutVarint and advances `pos` past the bytes read; `pos` must point at the start of a
// value PutVarint wrote.
std::size_t GetVarint(const std::string& data, std::size_t& pos) {
    std::size_t value = 0;
    int shift = 0;
    for (;;) {
        const auto byte = static_cast<unsigned char>(data[pos++]);
        value |= static_cast<std::size_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0)
            return value;
        shift += 7;
    }
}

// The view points into `data`, so it stays valid only while `data` is alive and unchanged.
std::string_view GetText(const std::string& data, std::size_t& pos) {
    const std::size_t length = GetVarint(data, pos);
    const std::string_view text(data.data() + pos, length);
    pos += length;
    return text;
}

} // namespace

// A new part opens only when the sheet differs from the last part's, and a new row only when the
// row differs from the last row's, so callers must add cells in ascending order.
void CellChanges::add(int sheet, int row, int col, std::string_view before,
                      std::string_view after) {
    if (parts_.empty() || parts_.back().sheet != sheet)
        parts_.push_back(Part{sheet, 0, {}, {}});
    Part& part = parts_.back();
    // Rows are stored without the part's shift, so rowAt (stored + shift) gives back the row
    // passed here: with shift 3, row 10 is stored as 7.
    const int stored = row - part.shift;
    if (part.rows.empty() || part.rows.back().row != stored) {
        // A sheet's cells never reach 4 GiB; a change that would is refused whole.
        if (part.data.size() > UINT32_MAX)
            throw std::length_error("an edit of more than 4 GiB");
        // A row's start is kept as a 32-bit offset, so this check guards that offset.
        part.rows.push_back(Row{stored, static_cast<std::uint32_t>(part.data.size())});
    }
    // Each entry is the column, then the before text and the after text, each text prefixed by its
    // length.
    PutVarint(part.data, static_cast<std::size_t>(col));
    PutVarint(part.data, before.size());
    part.data.append(before);
    PutVarint(part.data, after.size());
    part.data.append(after);
    ++cells_;
}

void CellChanges::cellsAt(std::size_t part, std::size_t index, std::vector<Cell>& out) const {
    out.clear();
    const Part& p = parts_[part];
    std::size_t pos = p.rows[index].begin;
    // A row's entries end where the next row's begin, or at the end of the data for the last row.
    const std::size_t end = index + 1 < p.rows.size() ? p.rows[index + 1].begin : p.data.size();
    while (pos < end) {
        Cell cell{};
        cell.col = static_cast<int>(GetVarint(p.data, pos));
        cell.before = GetText(p.data, pos);
        cell.after = GetText(p.data, pos);
        out.push_back(cell);
    }
}

std::size_t CellChanges::bytes() const {
    // Counts capacity, not size, so room reserved for growth counts too; shrink() brings the two
    // together before an edit is stored.
    std::size_t total = parts_.capacity() * sizeof(Part);
    for (const Part& part : parts_)
        total += part.data.capacity() + part.rows.capacity() * sizeof(Row);
    return total;
}

void CellChanges::shrink() {
    for (Part& part : parts_) {
        part.data.shrink_to_fit();
        part.rows.shrink_to_fit();
    }
    parts_.shrink_to_fit();
}

void CellChanges::shiftRows(int sheet, int rows) {
    // Only the part's shift changes; the stored rows stay as they are, so a shift costs one step
    // per part.
    for (Part& part : parts_)
        if (part.sheet == sheet)
            part.shift += rows;
}

// ---------------------------------------------------------------- EditCapture

namespace {

// Areas inside the sheet's bounds, corners in order.
CellArea Normalized(CellArea a) {
    // Swaps reversed corners, then clamps to the sheet: rows 5 to 2 become 2 to 5.
    if (a.row2 < a.row1)
        std::swap(a.row1, a.row2);
    if (a.col2 < a.col1)
        std::swap(a.col1, a.col2);
    a.row1 = std::clamp(a.row1, 1, kMaxRow);
    a.row2 = std::clamp(a.row2, 1, kMaxRow);
    a.col1 = std::clamp(a.col1, 1, kMaxCol);
    a.col2 = std::clamp(a.col2, 1, kMaxCol);
    return a;
}

// Up to this many cells an area is read cell by cell; a larger one by going
// through the sheet's cells once.
constexpr long long kCellByCell = 65536;

// The cells of the area that hold text, as "before" texts.
void Snapshot(const Workbook& book, const CellArea& a, CellChanges& out) {
    // A sheet out of range, or an area wholly below the last used row, contributes nothing.
    if (a.sheet < 1 || a.sheet > book.sheetCount())
        return;
    const Worksheet& sheet = book.sheetAt(a.sheet);
    const int lastRow = std::min(a.row2, sheet.usedRows());
    if (lastRow < a.row1)
        return;
    // With 1000 rows by 26 columns, span is 26000, so cells are read one by one; 100000 rows by 26
    // columns goes through the sheet's cells once instead.
    const long long span = static_cast<long long>(lastRow - a.row1 + 1) * (a.col2 - a.col1 + 1);
    if (span <= kCellByCell) {
        for (int row = a.row1; row <= lastRow; ++row)
            for (int col = a.col1; col <= a.col2; ++col)
                if (const std::string_view text = sheet.text(row, col); !text.empty())
                    out.add(a.sheet, row, col, text, {});
        return;
    }
    sheet.forEachCell([&](int row, int col, std::string_view text) {
        if (row >= a.row1 && row <= a.row2 && col >= a.col1 && col <= a.col2)
            out.add(a.sheet, row, col, text, {});
    });
}

// The part of `changes` for `sheet`, or changes.parts() when it has none.
std::size_t PartOf(const CellChanges& changes, int sheet) {
    // Linear search; an edit has at most one part per captured area.
    for (std::size_t p = 0; p < changes.parts(); ++p)
        if (changes.sheetOf(p) == sheet)
            return p;
    return changes.parts();
}

} // namespace

// Only cells holding text are noted, each with an empty "after".
EditCapture::EditCapture(const Workbook& book, std::vector<CellArea> areas)
    : areas_(std::move(areas)) {
    for (CellArea& area : areas_) {
        area = Normalized(area);
        Snapshot(book, area, before_);
    }
}

// Merges the before and after snapshots row by row, then column by column. If row 4, column 2 held
// "a" and now holds "b", the cell is added as "a" to "b"; a column found only after the edit gets
// an empty former text. With wholeRows, unchanged cells are listed as well.
TableEdit EditCapture::Finish(const Workbook& book, EditKind kind, bool wholeRows) {
    TableEdit edit;
    edit.kind = kind;
    edit.wholeRows = wholeRows;
    CellChanges after;
    for (const CellArea& area : areas_)
        Snapshot(book, area, after);
    // When both snapshots are empty, before_ is empty too, so the edit is empty and Record drops
    // it.
    if (after.empty()) {
        // Every cell emptied (Clear Table): the texts noted are the change,
        // each with an empty text after it; a day's table is not copied twice.
        edit.cells = std::move(before_);
        before_ = CellChanges();
        edit.cells.shrink();
        return edit;
    }

    std::vector<CellChanges::Cell> was;
    std::vector<CellChanges::Cell> is;
    for (const CellArea& area : areas_) {
        const std::size_t b = PartOf(before_, area.sheet);
        const std::size_t a = PartOf(after, area.sheet);
        const std::size_t bRows = b < before_.parts() ? before_.rowsOf(b) : 0;
        const std::size_t aRows = a < after.parts() ? after.rowsOf(a) : 0;
        std::size_t i = 0;
        std::size_t j = 0;
        while (i < bRows || j < aRows) {
            // INT_MAX marks a side that is used up, so it is never chosen as the smallest row.
            const int bRow = i < bRows ? before_.rowAt(b, i) : INT_MAX;
            const int aRow = j < aRows ? after.rowAt(a, j) : INT_MAX;
            const int row = std::min(bRow, aRow);
            was.clear();
            is.clear();
            if (bRow == row)
                before_.cellsAt(b, i++, was);
            if (aRow == row)
                after.cellsAt(a, j++, is);
            // Both lists hold their texts as "before", in column order.
            std::size_t x = 0;
            std::size_t y = 0;
            while (x < was.size() || y < is.size()) {
                const int xCol = x < was.size() ? was[x].col : INT_MAX;
                const int yCol = y < is.size() ? is[y].col : INT_MAX;
                const int col = std::min(xCol, yCol);
                // A column found only on one side gets an empty text on the other, so a cell
                // emptied or newly filled counts as a change.
                const std::string_view former = xCol == col ? was[x++].before : std::string_view();
                const std::string_view now = yCol == col ? is[y++].before : std::string_view();
                if (former != now || wholeRows)
                    edit.cells.add(area.sheet, row, col, former, now);
            }
        }
    }
    edit.cells.shrink();
    return edit;
}

// ---------------------------------------------------------------- EditHistory

void EditHistory::Record(TableEdit edit) {
    // Empty edits are dropped, so they never clear the redo list.
    if (edit.empty())
        return;
    redo_.clear();
    // A table cleared again: the former clear and what came before it go.
    if (edit.wholeRows)
        while (std::any_of(undo_.begin(), undo_.end(),
                           [](const TableEdit& older) { return older.wholeRows; }))
            undo_.pop_front();
    undo_.push_back(std::move(edit));
    Trim();
}

// First enforces the count limit, then the byte budget without the newest oversized edit. With a
// 16 MiB budget and edits of 5, 20 and 6 MiB, counted is 11 MiB, so nothing goes.
void EditHistory::Trim() {
    while (undo_.size() > limits_.edits)
        undo_.pop_front();
    // The newest edit that alone is larger than the budget (a whole day
    // cleared) is kept beside it, so that the edits after it do not push it out.
    const TableEdit* large = nullptr;
    for (auto it = undo_.rbegin(); it != undo_.rend() && large == nullptr; ++it)
        if (it->bytes() > limits_.bytes)
            large = &*it;
    std::size_t counted = 0;
    for (const TableEdit& edit : undo_)
        if (&edit != large)
            counted += edit.bytes();
    // Only the oldest can go: an edit is undone only after every newer one.
    while (undo_.size() > 1 && counted > limits_.bytes) {
        if (&undo_.front() != large)
            counted -= undo_.front().bytes();
        undo_.pop_front();
    }
}

std::size_t EditHistory::Bytes() const {
    std::size_t total = 0;
    for (const TableEdit& edit : undo_)
        total += edit.bytes();
    for (const TableEdit& edit : redo_)
        total += edit.bytes();
    return total;
}

void EditHistory::Clear() {
    undo_.clear();
    redo_.clear();
}

RevertOutcome EditHistory::Undo(Workbook& book, PlacementState& placement) {
    // Undo and Redo are the same operation with the two deques swapped.
    return Revert(undo_, redo_, book, placement);
}

RevertOutcome EditHistory::Redo(Workbook& book, PlacementState& placement) {
    return Revert(redo_, undo_, book, placement);
}

namespace {

// How one sheet of an edit goes back.
struct SheetPlan {
    std::size_t part = 0;
    int sheet = 0;
    // Indices into the part's rows, not sheet rows.
    std::vector<std::size_t> inPlace; // rows as the edit left them: their cells go back
    std::vector<std::size_t> below;   // rows whose former texts go below the last row
    bool together = false;            // `below` keeps the rows' spacing
    int firstTarget = 0;              // where the first row of `below` goes
    int lastTarget = 0;
    // Cells a record wrote since the edit; they keep their current text.
    std::size_t kept = 0;
};

bool HasFormerText(const std::vector<CellChanges::Cell>& cells) {
    return std::any_of(cells.begin(), cells.end(),
                       [](const CellChanges::Cell& c) { return !c.before.empty(); });
}

// Cells per row of a sheet (index row), for telling whether a row holds more
// than an edit of whole rows left in it.
std::vector<std::uint16_t> CellsPerRow(const Worksheet& sheet) {
    // Indexed by row number, so entry 0 goes unused.
    std::vector<std::uint16_t> counts(static_cast<std::size_t>(sheet.usedRows()) + 1, 0);
    sheet.forEachCell(
        [&](int row, int, std::string_view) { ++counts[static_cast<std::size_t>(row)]; });
    return counts;
}

// A row whose cells all still hold the edit's "after" texts goes back in place. Any other row
// keeps what it holds, and its former texts, if it has any, go below the sheet's last row.
SheetPlan PlanSheet(const TableEdit& edit, std::size_t part, const Workbook& book) {
    const CellChanges& changes = edit.cells;
    SheetPlan plan;
    plan.part = part;
    plan.sheet = changes.sheetOf(part);
    const Worksheet& sheet = book.sheetAt(plan.sheet);
    const std::vector<std::uint16_t> counts =
        edit.wholeRows ? CellsPerRow(sheet) : std::vector<std::uint16_t>();
    std::vector<CellChanges::Cell> cells;
    bool anyFormer = false;
    int highestInPlace = 0;
    for (std::size_t i = 0; i < changes.rowsOf(part); ++i) {
        const int row = changes.rowAt(part, i);
        changes.cellsAt(part, i, cells);
        std::size_t written = 0;
        std::size_t afterCells = 0;
        for (const CellChanges::Cell& c : cells) {
            if (sheet.text(row, c.col) != c.after)
                ++written;
            if (!c.after.empty())
                ++afterCells;
        }
        bool changedSince = written > 0;
        // A record may have written a column the edit never listed. After Clear Table row 3 held
        // no cells; if a record then filled column 1, its count is 1, not 0, and the row counts as
        // written since.
        if (!changedSince && edit.wholeRows) {
            const auto index = static_cast<std::size_t>(row);
            const std::size_t now = index < counts.size() ? counts[index] : 0;
            changedSince = now != afterCells;
        }
        if (!changedSince) {
            plan.inPlace.push_back(i);
            if (HasFormerText(cells))
                highestInPlace = row;
            continue;
        }
        plan.kept += written;
        if (HasFormerText(cells)) {
            plan.below.push_back(i);
            anyFormer = true;
        }
    }
    // Rows of whole rows stay together: when any of them must go below, all
    // of them go, in their order and spacing.
    if (edit.wholeRows && anyFormer) {
        plan.together = true;
        plan.inPlace.clear();
        plan.below.clear();
        highestInPlace = 0;
        for (std::size_t i = 0; i < changes.rowsOf(part); ++i)
            plan.below.push_back(i);
    }
    if (!plan.below.empty()) {
        // In-place rows are restored before the rows below are written, so the targets start past
        // both: usedRows 40 and highestInPlace 45 give firstTarget 46.
        plan.firstTarget = std::max(sheet.usedRows(), highestInPlace) + 1;
        if (plan.together) {
            // Keeps the original spacing: rows 2 to 9 with firstTarget 46 end at 53. The clamp
            // lets the caller's kMaxRow check refuse the plan instead of overflowing.
            const long long span = static_cast<long long>(changes.rowAt(part, plan.below.back())) -
                                   changes.rowAt(part, plan.below.front());
            plan.lastTarget = static_cast<int>(
                std::min<long long>(plan.firstTarget + span, static_cast<long long>(INT_MAX)));
        } else {
            // Without the spacing, the rows are packed one after another.
            plan.lastTarget = plan.firstTarget + static_cast<int>(plan.below.size()) - 1;
        }
    }
    return plan;
}

} // namespace

RevertOutcome EditHistory::Revert(std::deque<TableEdit>& from, std::deque<TableEdit>& to,
                                  Workbook& book, PlacementState& placement) {
    RevertOutcome outcome;
    if (from.empty())
        return outcome;
    const TableEdit& edit = from.back();
    outcome.kind = edit.kind;
    const CellChanges& changes = edit.cells;

    // Every sheet is planned before any cell is written, so NoRoom leaves the workbook unchanged.
    std::vector<SheetPlan> plans;
    for (std::size_t p = 0; p < changes.parts(); ++p) {
        if (changes.sheetOf(p) < 1 || changes.sheetOf(p) > book.sheetCount())
            continue;
        plans.push_back(PlanSheet(edit, p, book));
        if (!plans.back().below.empty() && plans.back().lastTarget > kMaxRow) {
            outcome.result = RevertOutcome::Result::NoRoom;
            return outcome;
        }
    }

    TableEdit applied;
    applied.kind = edit.kind;
    applied.wholeRows = edit.wholeRows;
    std::vector<CellChanges::Cell> cells;
    const PlacementState original = placement;
    for (const SheetPlan& plan : plans) {
        // The area starts inverted; row2 stays 0 unless a cell is touched, which is what the check
        // at 524 relies on.
        CellArea area{plan.sheet, INT_MAX, INT_MAX, 0, 0};
        const auto touch = [&area](int row, int col) {
            area.row1 = std::min(area.row1, row);
            area.col1 = std::min(area.col1, col);
            area.row2 = std::max(area.row2, row);
            area.col2 = std::max(area.col2, col);
        };
        for (const std::size_t i : plan.inPlace) {
            const int row = changes.rowAt(plan.part, i);
            changes.cellsAt(plan.part, i, cells);
            for (const CellChanges::Cell& c : cells) {
                const bool differs = c.before != c.after;
                if (differs) {
                    book.setTextAt(plan.sheet, row, c.col, c.before);
                    ++outcome.cellsChanged;
                    touch(row, c.col);
                }
                if (differs || edit.wholeRows)
                    applied.cells.add(plan.sheet, row, c.col, c.after, c.before);
            }
        }
        int lastWritten = 0;
        const int firstRow = plan.below.empty() ? 0 : changes.rowAt(plan.part, plan.below.front());
        for (std::size_t k = 0; k < plan.below.size(); ++k) {
            const std::size_t i = plan.below[k];
            // Together rows keep their offset from the first moved row; the others follow at
            // consecutive rows.
            const int target = plan.together
                                   ? plan.firstTarget + (changes.rowAt(plan.part, i) - firstRow)
                                   : plan.firstTarget + static_cast<int>(k);
            changes.cellsAt(plan.part, i, cells);
            for (const CellChanges::Cell& c : cells) {
                if (c.before.empty())
                    continue;
                book.setTextAt(plan.sheet, target, c.col, c.before);
                // An empty former text lets the inverse empty this row again, as long as nothing
                // writes there in between.
                applied.cells.add(plan.sheet, target, c.col, {}, c.before);
                lastWritten = target;
                touch(target, c.col);
            }
        }
        outcome.cellsKept += plan.kept;
        if (lastWritten > 0)
            outcome.moved.push_back({plan.sheet, plan.firstTarget, lastWritten});
        if (area.row2 > 0)
            outcome.changed.push_back(area);
    }

    // The placement state goes back with the cells only while no record was
    // placed since: a record moved it, and later records go on from there.
    // Rows that went below push it past them.
    PlacementState now = original;
    // Placement equal to the edit's "after" state means no record moved it since.
    const bool untouched = edit.placementAfter.has_value() && original == *edit.placementAfter;
    if (edit.placementBefore.has_value() && untouched && outcome.moved.empty())
        now = *edit.placementBefore;
    for (const RevertOutcome::Moved& moved : outcome.moved) {
        if (moved.sheet == kDetectionListSheet)
            now.dataRow = std::max(now.dataRow, moved.lastRow + 1);
        if (moved.sheet == kChannelTableSheet)
            now.tableRow = std::max(now.tableRow, moved.lastRow + 1);
    }
    if (now != original) {
        applied.placementBefore = original;
        applied.placementAfter = now;
    }
    placement = now;

    // The edits behind this one knew these rows where they were before they
    // moved down together.
    for (const SheetPlan& plan : plans) {
        if (!plan.together || plan.below.empty())
            continue;
        // Older edits still in `from` refer to these rows at their old places: firstRow 2 with
        // firstTarget 46 shifts them by 44. The edit being reverted is the last one and is
        // skipped.
        const int shift = plan.firstTarget - changes.rowAt(plan.part, plan.below.front());
        for (std::size_t e = 0; e + 1 < from.size(); ++e) {
            TableEdit& older = from[e];
            older.cells.shiftRows(plan.sheet, shift);
            for (std::optional<PlacementState>* state :
                 {&older.placementBefore, &older.placementAfter}) {
                if (!state->has_value())
                    continue;
                if (plan.sheet == kChannelTableSheet)
                    (*state)->tableRow += shift;
                if (plan.sheet == kDetectionListSheet)
                    (*state)->dataRow += shift;
            }
        }
    }

    applied.cells.shrink();
    outcome.result = RevertOutcome::Result::Done;
    // `edit` refers to from.back(), so it is popped only after its last use.
    from.pop_back();
    // Nothing changed (every cell of the edit was written by records since):
    // nothing to do again either.
    if (!applied.empty())
        to.push_back(std::move(applied));
    return outcome;
}

} // namespace tessaly
