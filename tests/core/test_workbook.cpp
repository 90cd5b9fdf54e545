#include "core/workbook.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

TEST(PackedRow, SetReplaceAndRemoveKeepColumnOrder) {
    PackedRow row;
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
    EXPECT_TRUE(row.set(1, ""));
    EXPECT_FALSE(row.set(1, ""));
    EXPECT_TRUE(row.clear(2, 5));
    EXPECT_TRUE(row.empty());
    EXPECT_EQ(row.lastCol(), 0);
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
    EXPECT_DOUBLE_EQ(book.number(2, 3), 0.0);
    book.setText(4, 1, " 12.9 ");
    EXPECT_DOUBLE_EQ(book.number(4, 1), 12.9);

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
    EXPECT_THROW(book.setText(0, 1, "x"), WorkbookError);
    EXPECT_THROW(book.setText(1, kMaxCol + 1, "x"), WorkbookError);
    EXPECT_THROW(book.setText(kMaxRow + 1, 1, "x"), WorkbookError);
    EXPECT_THROW(book.setSheet(2), WorkbookError);
    EXPECT_THROW(book.deleteSheets(1, 1), WorkbookError); // the last sheet stays
    EXPECT_NO_THROW(book.setText(kMaxRow, kMaxCol, "corner"));
    EXPECT_EQ(book.sheetAt(1).usedRows(), kMaxRow);
}

TEST(Workbook, InsertAndDeleteSheetsKeepNamesAndCurrentSheet) {
    Workbook book;
    book.setSheetName(1, "DayTime");
    book.insertSheets(2, 3);
    EXPECT_EQ(book.sheetCount(), 4);
    book.setSheetName(2, "LastDetection");
    book.setSheet(1);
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

struct NumberCase {
    const char* entry;
    bool isNumber;
    double value;
};

class CellNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(CellNumber, ReadsOnlyPlainDecimalNumbers) {
    double value = -1;
    EXPECT_EQ(ParseCellNumber(GetParam().entry, value), GetParam().isNumber) << GetParam().entry;
    if (GetParam().isNumber) {
        EXPECT_DOUBLE_EQ(value, GetParam().value);
    }
}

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
