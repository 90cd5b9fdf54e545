/*
 * Exercises the grid store: PackedRow holds a row's cells in column order, Worksheet holds rows,
 * and Workbook keeps sheets with a current sheet, a modified flag and a revision counter.
 * Snapshots share rows with the workbook they come from. The tests therefore compare a changed,
 * snapshotted workbook with an untouched twin, drop snapshot rows step by step, and read a
 * snapshot on another thread while the workbook is written. Each of these checks that neither side
 * sees the other's changes. The accepted forms of ParseCellNumber close the file.
 */
#include "core/workbook.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <thread>
#include <tuple>

namespace tessaly {
namespace {

TEST(PackedRow, SetReplaceAndRemoveKeepColumnOrder) {
    PackedRow row;
    // set returns true only when the cell changes; setting the same text again, or emptying an
    // empty cell, returns false.
    EXPECT_TRUE(row.set(5, "five"));
    EXPECT_TRUE(row.set(1, "one"));
    EXPECT_TRUE(row.set(3, std::string(300, 'x'))); // a length needing two varint bytes
    EXPECT_FALSE(row.set(3, std::string(300, 'x')));
    EXPECT_EQ(row.text(1), "one");
    EXPECT_EQ(row.text(3), std::string(300, 'x'));
    EXPECT_EQ(row.text(5), "five");
    EXPECT_EQ(row.text(2), "");
    EXPECT_TRUE(row.set(3, "three"));
    std::string seen;
    row.forEach([&](int col, std::string_view t) {
        seen += std::to_string(col) + "=" + std::string(t) + ";";
    });
    EXPECT_EQ(seen, "1=one;3=three;5=five;");
    // Empty text removes the cell rather than storing it.
    EXPECT_TRUE(row.set(1, ""));
    EXPECT_FALSE(row.set(1, ""));
    // clear takes a column range, here 2 to 5, which removes columns 3 and 5 and returns true
    // because something went; with nothing left lastCol is 0.
    EXPECT_TRUE(row.clear(2, 5));
    EXPECT_TRUE(row.empty());
    EXPECT_EQ(row.lastCol(), 0);
}

// A reader sets a row at once: the same cells as setting them one by one,
// whether the row was empty or not.
TEST(Worksheet, SetRowEqualsSettingTheCellsInTurn) {
    // Column 2's empty text must empty a cell held there, and column 4's 300 characters need a
    // two-byte length.
    const std::vector<std::pair<int, std::string>> cells = {
        {1, "one"}, {2, ""}, {4, std::string(300, 'x')}, {9, "nine"}, {256, "last"}};
    for (const bool rowHeldCells : {false, true}) {
        Worksheet atOnce("A");
        Worksheet inTurn("B");
        for (Worksheet* sheet : {&atOnce, &inTurn}) {
            sheet->setText(1, 3, "above");
            if (rowHeldCells) {
                sheet->setText(40, 2, "held"); // emptied by the row's empty text
                // Column 5 is not in the row being set, so it must survive setRow just as it
                // survives setting the cells in turn.
                sheet->setText(40, 5, "kept");
            }
        }
        atOnce.setRow(40, cells);
        for (const auto& [col, text] : cells)
            inTurn.setText(40, col, text);
        std::string a;
        std::string b;
        atOnce.forEachCell([&](int r, int c, std::string_view t) {
            a += std::to_string(r) + "," + std::to_string(c) + "=" + std::string(t) + ";";
        });
        inTurn.forEachCell([&](int r, int c, std::string_view t) {
            b += std::to_string(r) + "," + std::to_string(c) + "=" + std::string(t) + ";";
        });
        EXPECT_EQ(a, b) << rowHeldCells;
        EXPECT_EQ(atOnce.usedRows(), 40);
        EXPECT_EQ(atOnce.text(40, 4), std::string(300, 'x'));
        // Equal cellBytes shows setRow leaves no more storage behind than single sets do.
        EXPECT_EQ(atOnce.cellBytes(), inTurn.cellBytes()) << rowHeldCells;
    }
    Worksheet empty("E");
    // A row of nothing but empty text creates no row, so usedRows stays 0.
    empty.setRow(7, {{1, ""}});
    EXPECT_EQ(empty.usedRows(), 0);
}

TEST(Workbook, CellsAreTextOfTheCurrentSheetAndSetModified) {
    Workbook book;
    EXPECT_EQ(book.sheetCount(), 1);
    EXPECT_FALSE(book.modified());
    book.setText(2, 3, "12:34:56.7890");
    EXPECT_TRUE(book.modified());
    EXPECT_EQ(book.text(2, 3), "12:34:56.7890");
    EXPECT_EQ(book.entry(2, 3), "12:34:56.7890");
    EXPECT_EQ(book.text(1, 1), "");
    // Text that is not a number reads as 0.0, while surrounding spaces are ignored.
    EXPECT_DOUBLE_EQ(book.number(2, 3), 0.0);
    book.setText(4, 1, " 12.9 ");
    EXPECT_DOUBLE_EQ(book.number(4, 1), 12.9);

    // insertSheets(2, 1) adds one sheet at position 2; plain cell calls use the current sheet,
    // while textAt reads any sheet without switching.
    book.insertSheets(2, 1);
    book.setSheet(2);
    EXPECT_EQ(book.text(2, 3), "");
    book.setText(1, 1, "other");
    book.setSheet(1);
    EXPECT_EQ(book.text(2, 3), "12:34:56.7890");
    EXPECT_EQ(book.textAt(2, 1, 1), "other");
    book.setModified(false);
    book.setText(2, 3, "12:34:56.7890"); // the same text again still counts as a change
    EXPECT_TRUE(book.modified());
}

TEST(Workbook, OperationsOutsideTheGridRaise) {
    Workbook book;
    // Rows and columns count from 1 up to kMaxRow and kMaxCol, sheets up to sheetCount, and
    // deleting the only sheet throws.
    EXPECT_THROW(book.setText(0, 1, "x"), WorkbookError);
    EXPECT_THROW(book.setText(1, kMaxCol + 1, "x"), WorkbookError);
    EXPECT_THROW(book.setText(kMaxRow + 1, 1, "x"), WorkbookError);
    EXPECT_THROW(book.setSheet(2), WorkbookError);
    EXPECT_THROW(book.deleteSheets(1, 1), WorkbookError); // the last sheet stays
    EXPECT_NO_THROW(book.setText(kMaxRow, kMaxCol, "corner"));
    // Filling the corner cell makes every row up to kMaxRow count as used.
    EXPECT_EQ(book.sheetAt(1).usedRows(), kMaxRow);
}

TEST(Workbook, InsertAndDeleteSheetsKeepNamesAndCurrentSheet) {
    Workbook book;
    book.setSheetName(1, "DayTime");
    book.insertSheets(2, 3);
    EXPECT_EQ(book.sheetCount(), 4);
    book.setSheetName(2, "LastDetection");
    book.setSheet(1);
    // deleteSheets(3, 2) removes sheets 3 and 4, two of the three added blank, leaving the named
    // pair.
    book.deleteSheets(3, 2);
    EXPECT_EQ(book.sheetCount(), 2);
    EXPECT_EQ(book.sheetName(1), "DayTime");
    EXPECT_EQ(book.sheetName(2), "LastDetection");
    EXPECT_EQ(book.sheet(), 1);
    book.insertSheets(1, 1); // in front of the current sheet: it keeps being current
    EXPECT_EQ(book.sheet(), 2);
    EXPECT_EQ(book.sheetName(2), "DayTime");
}

TEST(Workbook, ClearRangeEmptiesOnlyTheRangeAndTrimsRows) {
    Workbook book;
    for (int r = 1; r <= 5; ++r)
        for (int c = 1; c <= 5; ++c)
            book.setText(r, c, std::to_string(r * 10 + c));
    // clearRange takes first row and column, then last row and column; a full clear trims usedRows
    // and usedCols back to 0.
    book.clearRange(2, 2, 4, 4, 1);
    EXPECT_EQ(book.text(2, 2), "");
    EXPECT_EQ(book.text(4, 4), "");
    EXPECT_EQ(book.text(2, 1), "21");
    EXPECT_EQ(book.text(2, 5), "25");
    EXPECT_EQ(book.text(5, 3), "53");
    book.clearRange(1, 1, book.maxRow(), book.maxCol(), 1);
    EXPECT_EQ(book.sheetAt(1).usedRows(), 0);
    EXPECT_EQ(book.sheetAt(1).usedCols(), 0);
}

TEST(Workbook, ColumnHeadingsWidthsAndActiveCellBelongToTheirSheet) {
    Workbook book;
    book.insertSheets(2, 1);
    book.setColumnTitle(3, "C2");
    // A sheet that never set a width reports kDefaultColumnWidth, and its active cell starts at
    // row 1.
    book.setColumnWidth(3, 3450);
    book.setActiveCell(7, 3);
    book.setSheet(2);
    EXPECT_EQ(book.columnTitle(3), "");
    EXPECT_EQ(book.columnWidth(3), kDefaultColumnWidth);
    EXPECT_EQ(book.activeRow(), 1);
    book.setSheet(1);
    EXPECT_EQ(book.columnTitle(3), "C2");
    EXPECT_EQ(book.columnWidth(3), 3450);
    int row = 0;
    int col = 0;
    book.activeCell(row, col);
    EXPECT_EQ(row, 7);
    EXPECT_EQ(col, 3);
}

// ---------------------------------------------------------------- snapshots

using Cells = std::map<std::tuple<int, int, int>, std::string>;

// Every cell, sheet name and column width of the workbook.
struct Content {
    Cells cells;
    std::vector<std::string> names;
    std::vector<std::vector<std::pair<int, int>>> widths;
    bool operator==(const Content&) const = default;
};

// Gathers every sheet's cells keyed by (sheet, row, column), together with names and widths, so
// two workbooks compare with one ==.
Content ContentOf(const Workbook& book) {
    Content c;
    for (int s = 1; s <= book.sheetCount(); ++s) {
        const Worksheet& sheet = book.sheetAt(s);
        sheet.forEachCell([&](int row, int col, std::string_view text) {
            c.cells[{s, row, col}] = std::string(text);
        });
        c.names.push_back(sheet.name());
        c.widths.push_back(sheet.columnWidths());
    }
    return c;
}

// Two sheets of 100 rows (several blocks each), some rows sparse.
void FillTwoSheets(Workbook& book) {
    // Rows divisible by 7 hold one cell and the rest five; each text is the sheet number, a colon,
    // then row·10 + column, so cell (1, 3, 2) reads 1:32.
    book.insertSheets(2, 1);
    for (int s = 1; s <= 2; ++s)
        for (int r = 1; r <= 100; ++r)
            for (int c = 1; c <= (r % 7 == 0 ? 1 : 5); ++c)
                book.setTextAt(s, r, c, std::to_string(s) + ":" + std::to_string(r * 10 + c));
}

struct ChangeCase {
    const char* name;
    std::function<void(Workbook&)> change;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class SnapshotAfter : public ::testing::TestWithParam<ChangeCase> {};

// A change of the workbook after the snapshot shows in the workbook as in a
// workbook that was never snapshotted, and never in the snapshot; a change of
// the snapshot never shows in the workbook.
TEST_P(SnapshotAfter, NeitherSideSeesTheOthersChanges) {
    Workbook book;
    FillTwoSheets(book);
    const Content before = ContentOf(book);
    // Right after the snapshot both sides hold the same content and the same revision.
    Workbook snapshot = book.snapshot();
    EXPECT_EQ(ContentOf(snapshot), before);
    EXPECT_EQ(snapshot.revision(), book.revision());

    GetParam().change(book);
    // never gets the same fill and change without a snapshot, so any difference in book would come
    // from the sharing.
    Workbook never;
    FillTwoSheets(never);
    GetParam().change(never);
    EXPECT_EQ(ContentOf(book), ContentOf(never));
    EXPECT_EQ(book.sheetAt(1).usedRows(), never.sheetAt(1).usedRows());
    EXPECT_EQ(ContentOf(snapshot), before);
    // The snapshot keeps all 100 rows of sheet 1 even when book's last row was emptied or cleared.
    EXPECT_EQ(snapshot.sheetAt(1).usedRows(), 100);
    EXPECT_NE(book.revision(), snapshot.revision());

    const Content changed = ContentOf(book);
    // Writing into the snapshot must not leak back into book either.
    snapshot.setTextAt(1, 3, 3, "snapshot's own");
    snapshot.clearRange(50, 1, 60, 5, 0);
    EXPECT_EQ(ContentOf(book), changed);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SnapshotAfter,
    ::testing::Values(
        ChangeCase{"OverACell", [](Workbook& b) { b.setTextAt(1, 3, 2, "new"); }},
        ChangeCase{"PastTheLastRow", [](Workbook& b) { b.setTextAt(2, 5000, 9, "far"); }},
        ChangeCase{"EmptyingTheLastRow",
                   [](Workbook& b) {
                       for (int c = 1; c <= 5; ++c)
                           b.setTextAt(1, 100, c, "");
                   }},
        ChangeCase{"ClearingSomeColumns", [](Workbook& b) { b.clearRange(5, 2, 95, 3, 0); }},
        ChangeCase{"ClearingEverything",
                   [](Workbook& b) {
                       for (int s = 1; s <= 2; ++s) {
                           b.setSheet(s);
                           b.clearRange(1, 1, b.maxRow(), b.maxCol(), 1);
                       }
                   }},
        ChangeCase{"ClearingTheTail",
                   [](Workbook& b) { b.clearRange(41, 1, b.maxRow(), b.maxCol(), 1); }},
        ChangeCase{"NamingAndWidening",
                   [](Workbook& b) {
                       b.setSheetName(1, "Renamed");
                       b.setColumnWidth(2, 4000);
                   }},
        ChangeCase{"InsertingAndDeletingSheets",
                   [](Workbook& b) {
                       b.insertSheets(1, 1);
                       b.deleteSheets(3, 1);
                   }},
        ChangeCase{"ReadingAFileIn",
                   [](Workbook& b) {
                       std::vector<Worksheet> sheets;
                       sheets.emplace_back("Read");
                       sheets.back().setText(2, 2, "read");
                       // replaceSheets swaps in a whole new sheet list, as reading a file in does.
                       b.replaceSheets(std::move(sheets));
                   }}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

// A snapshot thrown away a little at a time loses its rows from the end, last
// sheet first, keeps the rest as they were and never touches the workbook it
// shares them with.
TEST(Workbook, ASnapshotDropsItsRowsStepByStepLeavingTheWorkbookWhole) {
    Workbook book;
    FillTwoSheets(book);
    book.setTextAt(1, 101, 1, "a row of a block of its own");
    const Content before = ContentOf(book);
    Workbook snapshot = book.snapshot();
    std::vector<std::pair<int, int>> usedRows; // (sheet 1, sheet 2) after each step
    bool left = true;
    while (left) {
        // dropRows(3) takes up to three blocks per call and returns whether rows remain. A step
        // stops at a sheet's first row, so the last block of sheet 2 goes alone and sheet 1 starts
        // on the next step.
        left = snapshot.dropRows(3);
        usedRows.emplace_back(snapshot.sheetAt(1).usedRows(), snapshot.sheetAt(2).usedRows());
        for (const auto& [where, text] : ContentOf(snapshot).cells) {
            const auto& [sheet, row, col] = where;
            EXPECT_EQ(before.cells.at(where), text) << sheet << ":" << row << ":" << col;
        }
        // Guards against a dropRows that never reports it is done.
        ASSERT_LT(usedRows.size(), 20U);
    }
    // Blocks of 8 rows, three a step: the 13 blocks of sheet 2 in 5 steps,
    // then the 13 of sheet 1.
    const std::vector<std::pair<int, int>> expected = {
        {101, 80}, {101, 56}, {101, 32}, {101, 8}, {101, 0},
        {80, 0},   {56, 0},   {32, 0},   {8, 0},   {0, 0}};
    // Sheet 1, at 101 rows, also makes 13 blocks of 8; three fewer leave 10 blocks, so 80 rows,
    // then 56, 32, 8 and 0.
    EXPECT_EQ(usedRows, expected);
    EXPECT_TRUE(ContentOf(snapshot).cells.empty());
    EXPECT_FALSE(snapshot.dropRows(3));
    EXPECT_EQ(ContentOf(book), before);
    book.setTextAt(1, 5, 5, "still writable");
    EXPECT_EQ(book.sheetAt(1).usedRows(), 101);
}

TEST(Workbook, RevisionFollowsTheContentNotTheModifiedFlag) {
    Workbook book;
    const std::uint64_t start = book.revision();
    book.setModified(true);
    book.setModified(false);
    book.setActiveCell(3, 3);
    book.setSheet(1);
    // Flag changes, the active cell and choosing the current sheet are not content, so the
    // revision stays put.
    EXPECT_EQ(book.revision(), start);
    book.clearRange(1, 1, 10, 10, 0); // nothing there: nothing changed
    EXPECT_EQ(book.revision(), start);
    std::uint64_t last = start;
    const std::vector<std::function<void()>> changes = {
        [&] { book.setText(1, 1, "a"); },
        [&] { book.setText(1, 1, "a"); }, // the same text again counts, as for the flag
        [&] { book.clearRange(1, 1, 1, 1, 0); },
        [&] { book.setSheetName(1, "N"); },
        [&] { book.setColumnTitle(2, "T"); },
        [&] { book.setColumnWidth(2, 3000); },
        [&] { book.insertSheets(2, 1); },
        [&] { book.deleteSheets(2, 1); },
        [&] { book.replaceSheets({}); },
    };
    // Each change, including an empty replaceSheets, must raise the revision strictly above the
    // one before.
    for (std::size_t i = 0; i < changes.size(); ++i) {
        changes[i]();
        EXPECT_GT(book.revision(), last) << "change " << i;
        last = book.revision();
    }
}

// A save reads its snapshot on a thread of its own while records and edits
// go on in the workbook, in the same rows; the snapshot stays as it was, and
// is let go on that thread.
TEST(Workbook, ASnapshotIsReadOnAnotherThreadWhileTheWorkbookChanges) {
    Workbook book;
    FillTwoSheets(book);
    for (int round = 0; round < 20; ++round) {
        // The snapshot lives on the heap so the reader thread can release it there while the main
        // thread keeps writing the same rows.
        auto snapshot = std::make_unique<Workbook>(book.snapshot());
        const Content expected = ContentOf(*snapshot);
        Content seen;
        std::thread reader([&] {
            for (int i = 0; i < 3; ++i)
                seen = ContentOf(*snapshot);
            snapshot.reset();
        });
        // Rows 90 to 130 of sheet 2 run past the end of the filled rows, and rows 30 to 70 of
        // sheet 1 lose column 2, all while the reader runs.
        for (int r = 90; r <= 130; ++r) {
            book.setTextAt(2, r, 1 + r % 5, "round " + std::to_string(round));
            book.setTextAt(1, r - 60, 2, "");
        }
        book.setSheet(1);
        book.clearRange(95, 1, 99, 256, 0);
        // seen is written by the thread, so it is compared only after join.
        reader.join();
        EXPECT_EQ(seen, expected) << "round " << round;
    }
}

struct NumberCase {
    const char* entry;
    bool isNumber;
    double value;
};

class CellNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(CellNumber, ReadsOnlyPlainDecimalNumbers) {
    // -1 marks an untouched output; the value is checked only when the entry counts as a number.
    double value = -1;
    EXPECT_EQ(ParseCellNumber(GetParam().entry, value), GetParam().isNumber) << GetParam().entry;
    if (GetParam().isNumber) {
        EXPECT_DOUBLE_EQ(value, GetParam().value);
    }
}

// Plain decimals with a sign, padding, exponent or leading point count; empty text, times, inf,
// hexadecimal, a bare exponent or sign, and inner spaces do not.
INSTANTIATE_TEST_SUITE_P(
    Entries, CellNumber,
    ::testing::Values(NumberCase{"12", true, 12}, NumberCase{" 0012 ", true, 12},
                      NumberCase{"+7", true, 7}, NumberCase{"-3.5", true, -3.5},
                      NumberCase{"1e3", true, 1000}, NumberCase{".5", true, 0.5},
                      NumberCase{"", false, 0}, NumberCase{"abc", false, 0},
                      NumberCase{"12:34", false, 0}, NumberCase{"inf", false, 0},
                      NumberCase{"0x10", false, 0}, NumberCase{"1e", false, 0},
                      NumberCase{"-", false, 0}, NumberCase{"1 2", false, 0}));

} // namespace
} // namespace tessaly
