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
    EXPECT_EQ(book.NumSheets(), 1);
    EXPECT_FALSE(book.Modified());
    book.set_TextRC(2, 3, "12:34:56.7890");
    EXPECT_TRUE(book.Modified());
    EXPECT_EQ(book.get_TextRC(2, 3), "12:34:56.7890");
    EXPECT_EQ(book.get_EntryRC(2, 3), "12:34:56.7890");
    EXPECT_EQ(book.get_TextRC(1, 1), "");
    EXPECT_DOUBLE_EQ(book.get_NumberRC(2, 3), 0.0);
    book.set_TextRC(4, 1, " 12.9 ");
    EXPECT_DOUBLE_EQ(book.get_NumberRC(4, 1), 12.9);

    book.InsertSheets(2, 1);
    book.setSheet(2);
    EXPECT_EQ(book.get_TextRC(2, 3), "");
    book.set_TextRC(1, 1, "other");
    book.setSheet(1);
    EXPECT_EQ(book.get_TextRC(2, 3), "12:34:56.7890");
    EXPECT_EQ(book.textAt(2, 1, 1), "other");
    book.setModified(false);
    book.set_TextRC(2, 3, "12:34:56.7890"); // the same text again still counts as a change
    EXPECT_TRUE(book.Modified());
}

TEST(Workbook, OperationsOutsideTheGridRaise) {
    Workbook book;
    EXPECT_THROW(book.set_TextRC(0, 1, "x"), WorkbookError);
    EXPECT_THROW(book.set_TextRC(1, kMaxCol + 1, "x"), WorkbookError);
    EXPECT_THROW(book.set_TextRC(kMaxRow + 1, 1, "x"), WorkbookError);
    EXPECT_THROW(book.setSheet(2), WorkbookError);
    EXPECT_THROW(book.DeleteSheets(1, 1), WorkbookError); // the last sheet stays
    EXPECT_NO_THROW(book.set_TextRC(kMaxRow, kMaxCol, "corner"));
    EXPECT_EQ(book.sheetAt(1).usedRows(), kMaxRow);
}

TEST(Workbook, InsertAndDeleteSheetsKeepNamesAndCurrentSheet) {
    Workbook book;
    book.set_SheetName(1, "DayTime");
    book.InsertSheets(2, 3);
    EXPECT_EQ(book.NumSheets(), 4);
    book.set_SheetName(2, "LastDetection");
    book.setSheet(1);
    book.DeleteSheets(3, 2);
    EXPECT_EQ(book.NumSheets(), 2);
    EXPECT_EQ(book.get_SheetName(1), "DayTime");
    EXPECT_EQ(book.get_SheetName(2), "LastDetection");
    EXPECT_EQ(book.Sheet(), 1);
    book.InsertSheets(1, 1); // in front of the current sheet: it keeps being current
    EXPECT_EQ(book.Sheet(), 2);
    EXPECT_EQ(book.get_SheetName(2), "DayTime");
}

TEST(Workbook, ClearRangeEmptiesOnlyTheRangeAndTrimsRows) {
    Workbook book;
    for (int r = 1; r <= 5; ++r)
        for (int c = 1; c <= 5; ++c)
            book.set_TextRC(r, c, std::to_string(r * 10 + c));
    book.ClearRange(2, 2, 4, 4, 1);
    EXPECT_EQ(book.get_TextRC(2, 2), "");
    EXPECT_EQ(book.get_TextRC(4, 4), "");
    EXPECT_EQ(book.get_TextRC(2, 1), "21");
    EXPECT_EQ(book.get_TextRC(2, 5), "25");
    EXPECT_EQ(book.get_TextRC(5, 3), "53");
    book.ClearRange(1, 1, book.MaxRow(), book.MaxCol(), 1);
    EXPECT_EQ(book.sheetAt(1).usedRows(), 0);
    EXPECT_EQ(book.sheetAt(1).usedCols(), 0);
}

TEST(Workbook, ColumnHeadingsWidthsAndActiveCellBelongToTheirSheet) {
    Workbook book;
    book.InsertSheets(2, 1);
    book.set_ColText(3, "C2");
    book.set_ColWidth(3, 3450);
    book.SetActiveCell(7, 3);
    book.setSheet(2);
    EXPECT_EQ(book.get_ColText(3), "");
    EXPECT_EQ(book.get_ColWidth(3), kDefaultColumnWidth);
    EXPECT_EQ(book.Row(), 1);
    book.setSheet(1);
    EXPECT_EQ(book.get_ColText(3), "C2");
    EXPECT_EQ(book.get_ColWidth(3), 3450);
    int row = 0;
    int col = 0;
    book.GetActiveCell(row, col);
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
